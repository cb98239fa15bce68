#include "commandline.h"

#include "batchdriver.h"
#include "commandlineoptions.h"
#include "consolereport.h"
#include "stopsignals.h"
#include "textutil.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QSet>
#include <QTimer>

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
    "With more than one job the largest files start first, so a long file does not\n"
    "end the batch alone; output names are still those of the order given, so of\n"
    "two files of the same name the first listed gets the plain name.\n"
    "Standard output gets one line per converted file as it ends:\n"
    "<input> -> <output>. Messages go to standard error.\n"
    "Ctrl+C (or SIGTERM, SIGHUP) stops every running conversion, removes its\n"
    "partial output and starts nothing more.\n"
    "A failed file's reason follows its \"Can't convert\" line; at the end one line\n"
    "sums up the batch.\n"
    "Exit status: 0 all converted, 1 some file failed, 2 nothing could start (bad\n"
    "arguments, no converter, or an output folder that refuses the first file with\n"
    "nothing converted), 130 stopped.\n";

constexpr int kAllConverted = 0;
constexpr int kSomeFailed = 1;
constexpr int kNothingStarted = 2;
constexpr int kInterrupted = 130;

int refuse(std::FILE *err, const QString &reason)
{
    std::fprintf(err, "tonkari: %s\n%s\n", qPrintable(escapeControls(reason)), usageLine);
    return kNothingStarted;
}

// Converts the inputs options names until the batch ends or a stop signal
// arrives; returns the exit status.
int convert(const CommandLineOptions &options, StopSignals &stopSignals, std::FILE *out, std::FILE *err)
{
    // Every path the program prints is in the system's native form, however
    // the caller wrote it: the output folder and the inputs are taken in that
    // form, and the output names built from them follow.
    BatchRequest request;
    request.outputFolder = QDir::toNativeSeparators(options.outputFolder);
    request.wmaToOgg = options.wmaToOgg;
    request.jobs = options.jobs;
    request.largestFirst = true;
    int failedInputs = 0;
    QSet<QString> listed;
    for (const QString &file : options.inputs) {
        const QFileInfo info(file);
        if (!info.isFile()) {
            std::fprintf(err, "%s\n",
                         qPrintable(escapeControls(QStringLiteral("No such file: %1").arg(QDir::toNativeSeparators(file)))));
            ++failedInputs;
            continue;
        }
        const QString path = QDir::toNativeSeparators(info.absoluteFilePath());
        if (!listed.contains(path))
            request.addRow(path);
        listed.insert(path);
    }
    if (request.rows.isEmpty()) {
        std::fprintf(err, "%s\n", usageLine);
        return kNothingStarted;
    }

    BatchDriver driver;
    ConsoleReport rows(request, out, err);
    rows.follow(driver);
    QTimer timer;
    timer.setInterval(1000);
    QObject::connect(&timer, &QTimer::timeout, &driver, &BatchDriver::TimerTimer);
    QObject::connect(&driver, &BatchDriver::batchStarted, &timer, qOverload<>(&QTimer::start));
    QEventLoop loop;
    QObject::connect(&driver, &BatchDriver::batchEnded, &loop, &QEventLoop::quit);
    QObject::connect(&stopSignals, &StopSignals::stopRequested, &loop, [&] {
        driver.stop();
        loop.quit();
    });

    QElapsedTimer clock;
    clock.start();
    if (!stopSignals.received()) {
        if (!driver.start(request)) {
            // Refused: its message is already on standard error.
            std::fprintf(err, "%s\n", usageLine);
            return kNothingStarted;
        }
        // A batch still running is waited for; one that ended at once is not.
        if (driver.isBatchRunning())
            loop.exec();
    }
    driver.stop();
    rows.clearStatus();
    rows.printSummary(int(request.rows.size()) + failedInputs, failedInputs, clock.elapsed());
    if (stopSignals.received()) {
        std::fputs("Interrupted.\n", err);
        return kInterrupted;
    }
    if (rows.converted() == 0 && (rows.startFailed() || rows.firstRefused()))
        return kNothingStarted;
    return rows.converted() == request.rows.size() && failedInputs == 0 ? kAllConverted : kSomeFailed;
}

} // namespace

int runCommandLine(int argc, char *argv[], std::FILE *out, std::FILE *err)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tonkari"));
    // From here a stop signal is acted on, never lost.
    StopSignals stopSignals;

    const CommandLineOptions options = parseCommandLine(QCoreApplication::arguments());
    switch (options.action) {
    case CommandLineOptions::Action::Refuse:
        return refuse(err, options.error);
    case CommandLineOptions::Action::Help:
        std::fprintf(out, "%s\n\n", usageLine);
        std::fprintf(out, helpText, defaultJobs());
        return kAllConverted;
    case CommandLineOptions::Action::Version:
        std::fprintf(out, "tonkari %s\n", TONKARI_VERSION);
        return kAllConverted;
    case CommandLineOptions::Action::Convert:
        break;
    }
    return convert(options, stopSignals, out, err);
}
