#include "commandline.h"

#include "batchdriver.h"
#include "consolewindow.h"
#include "stopsignals.h"
#include "textutil.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <cstdio>

namespace {

const char usageLine[] = "Usage: tonkari --to ogg|wma --output DIR [--jobs N] FILE...";

const char helpText[] =
    "Converts WMA files to OGG (--to ogg) or OGG files to WMA (--to wma) with ffmpeg\n"
    "into an existing output folder, several at once. No output ever overwrites a\n"
    "file: a taken name gets a number (song-1.ogg). Without arguments the window opens.\n"
    "\n"
    "  -t, --to ogg|wma    the format to convert to\n"
    "  -o, --output DIR    the output folder\n"
    "  -j, --jobs N        at most N conversions at once, 1 to 64\n"
    "                      (default: the number of logical cores, %d here)\n"
    "  -h, --help          show this help\n"
    "  -v, --version       show the version\n"
    "\n"
    "Files start in the order given and each takes its output name as it starts,\n"
    "so of two files of the same name the first listed gets the plain name.\n"
    "Standard output gets one line per converted file as it ends:\n"
    "<input> -> <output>. Messages go to standard error.\n"
    "Ctrl+C (or SIGTERM, SIGHUP) stops every running conversion, removes its\n"
    "partial output and starts nothing more.\n"
    "Exit status: 0 all converted, 1 some file failed, 2 nothing could start,\n"
    "130 stopped.\n";

constexpr int kAllConverted = 0;
constexpr int kSomeFailed = 1;
constexpr int kNothingStarted = 2;
constexpr int kInterrupted = 130;

int defaultJobs()
{
    return std::clamp(QThread::idealThreadCount(), 1, BatchDriver::kMaxJobs);
}

int refuse(std::FILE *err, const QString &reason)
{
    std::fprintf(err, "tonkari: %s\n%s\n", qPrintable(escapeControls(reason)), usageLine);
    return kNothingStarted;
}

} // namespace

int runCommandLine(int argc, char *argv[], std::FILE *out, std::FILE *err)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tonkari"));
    // From here a stop signal is acted on, never lost.
    StopSignals stopSignals;

    QCommandLineParser parser;
    const QCommandLineOption toOption({QStringLiteral("t"), QStringLiteral("to")}, QString(), QStringLiteral("format"));
    const QCommandLineOption outputOption({QStringLiteral("o"), QStringLiteral("output")}, QString(),
                                          QStringLiteral("dir"));
    const QCommandLineOption jobsOption({QStringLiteral("j"), QStringLiteral("jobs")}, QString(), QStringLiteral("n"));
    const QCommandLineOption helpOption(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption versionOption(QStringList{QStringLiteral("v"), QStringLiteral("version")});
    parser.addOptions({toOption, outputOption, jobsOption, helpOption, versionOption});
    if (!parser.parse(QCoreApplication::arguments()))
        return refuse(err, parser.errorText());
    if (parser.isSet(helpOption)) {
        std::fprintf(out, "%s\n\n", usageLine);
        std::fprintf(out, helpText, defaultJobs());
        return kAllConverted;
    }
    if (parser.isSet(versionOption)) {
        std::fprintf(out, "tonkari %s\n", TONKARI_VERSION);
        return kAllConverted;
    }

    const QString to = parser.value(toOption).toLower();
    if (!parser.isSet(toOption))
        return refuse(err, QStringLiteral("missing --to ogg|wma."));
    if (to != QStringLiteral("ogg") && to != QStringLiteral("wma"))
        return refuse(err, QStringLiteral("--to takes ogg or wma, not \"%1\".").arg(parser.value(toOption)));
    int jobs = defaultJobs();
    if (parser.isSet(jobsOption)) {
        bool ok = false;
        const QString text = parser.value(jobsOption);
        jobs = text.toInt(&ok);
        // Digits only: no sign, blank or other base sneaks through.
        const bool digits = !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
            return c >= u'0' && c <= u'9';
        });
        if (!ok || !digits || jobs < 1 || jobs > BatchDriver::kMaxJobs)
            return refuse(err, QStringLiteral("--jobs takes a whole number from 1 to %1, not \"%2\".")
                                   .arg(BatchDriver::kMaxJobs)
                                   .arg(text));
    }
    if (parser.positionalArguments().isEmpty())
        return refuse(err, QStringLiteral("no FILE to convert."));

    // Every path the program prints is in the system's native form, however
    // the caller wrote it: the output folder and the inputs are taken in that
    // form, and the output names built from them follow.
    ConsoleWindow window(to == QStringLiteral("ogg"), QDir::toNativeSeparators(parser.value(outputOption)), err);
    bool inputMissing = false;
    for (const QString &file : parser.positionalArguments()) {
        const QFileInfo info(file);
        if (!info.isFile()) {
            window.printMessage(QStringLiteral("No such file: %1").arg(QDir::toNativeSeparators(file)));
            inputMissing = true;
            continue;
        }
        window.addRow(QDir::toNativeSeparators(info.absoluteFilePath()));
    }
    if (window.rowCount() == 0) {
        std::fprintf(err, "%s\n", usageLine);
        return kNothingStarted;
    }

    BatchDriver driver(window);
    driver.setMaxJobs(jobs);
    QObject::connect(&window.timer(), &QTimer::timeout, &driver, &BatchDriver::TimerTimer);
    QObject::connect(&driver, &BatchDriver::rowStarted, [&](int row) { window.rowStarted(row); });
    QObject::connect(&driver, &BatchDriver::rowProgress,
                     [&](int row, const QString &size) { window.rowProgress(row, size); });
    int converted = 0;
    QObject::connect(&driver, &BatchDriver::rowFinished, [&](int row, const QString &output) {
        window.rowEnded(row);
        if (output.isEmpty())
            return;
        ++converted;
        window.clearStatus();
        std::fprintf(out, "%s -> %s\n", qPrintable(escapeControls(window.rowPath(row))),
                     qPrintable(escapeControls(output)));
        std::fflush(out);
    });
    QObject::connect(&driver, &BatchDriver::tagsNotCopied, [&](int row, const QString &) {
        window.printMessage(QStringLiteral("Tags not copied: %1").arg(window.rowCaption(row)));
    });
    QSet<QString> reasonsShown;
    QObject::connect(&driver, &BatchDriver::outputNotWritable,
                     [&](int, const QString &folder, const QString &reason) {
                         const QString text = QStringLiteral("Cannot write to %1: %2").arg(folder, reason);
                         if (!reasonsShown.contains(text))
                             window.printMessage(text);
                         reasonsShown.insert(text);
                     });
    bool startFailed = false;
    QObject::connect(&driver, &BatchDriver::startFailed, [&](const QString &reason) {
        startFailed = true;
        window.printMessage(QStringLiteral("Cannot start the converter: %1").arg(reason));
    });
    QEventLoop loop;
    bool ended = false;
    QObject::connect(&driver, &BatchDriver::batchEnded, &loop, [&] {
        ended = true;
        loop.quit();
    });
    QObject::connect(&stopSignals, &StopSignals::stopRequested, &loop, [&] {
        driver.stop();
        loop.quit();
    });

    if (!stopSignals.received()) {
        driver.ConvertButtonClick();
        if (!ended && !driver.isBatchRunning() && !stopSignals.received()) {
            // Convert refused: its message is already on standard error.
            std::fprintf(err, "%s\n", usageLine);
            return kNothingStarted;
        }
        // A batch still running is waited for; one that ended or was stopped
        // within Convert itself is not.
        if (driver.isBatchRunning())
            loop.exec();
    }
    window.clearStatus();
    if (stopSignals.received()) {
        std::fputs("Interrupted.\n", err);
        return kInterrupted;
    }
    if (startFailed && converted == 0)
        return kNothingStarted;
    return converted == window.rowCount() && !inputMissing ? kAllConverted : kSomeFailed;
}
