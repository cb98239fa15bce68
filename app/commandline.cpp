#include "commandline.h"

#include "batchdriver.h"
#include "commandlineoptions.h"
#include "consolereport.h"
#include "inputwalk.h"
#include "nativefiles.h"
#include "pathrules.h"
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
#include <optional>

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
    "A FILE may be a folder: its .wma (or .ogg) files, in all its subfolders, go to\n"
    "the same place below DIR under the folder's own name, as cp -r copies them\n"
    "(tonkari --to ogg -o out Music/A gives out/A/Album/01 Intro.ogg). Files given\n"
    "themselves go to DIR itself. A file whose name is not valid UTF-8 converts too:\n"
    "its output's name reads the bytes as Windows-1252, and its output line says so.\n"
    "\n"
    "With more than one job the largest files start first, so a long file does not\n"
    "end the batch alone; output names are still those of the order given, so of\n"
    "two files of the same name the first listed gets the plain name.\n"
    "Standard output gets one line per converted file as it ends:\n"
    "<input> -> <output>. Messages go to standard error; on a terminal, a status\n"
    "line there shows files done, the batch's percentage, the time left and each\n"
    "running file's percentage: [3/20] 41%% 2:10 left | a.wma 63%% | b.wma 12%%\n"
    "A failed file's reason follows its \"Can't convert\" line; at the end one line\n"
    "sums up the batch: Converted 18 of 20 files in 4:12; 2 failed.\n"
    "Ctrl+C (or SIGTERM, SIGHUP) stops every running conversion, removes its\n"
    "partial output and starts nothing more.\n"
    "Exit status: 0 all converted, 1 some file failed (a missing file, a folder\n"
    "without such files, an input that is not a regular file count as failed),\n"
    "2 nothing could start (bad arguments, no file, no converter, an output folder\n"
    "that is missing, whose name is not UTF-8, or that refuses the first file with\n"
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

// path, absolute and without "." and ".." parts, as the system names it.
QByteArray absoluteNativePath(const QByteArray &path)
{
    if (const std::optional<QString> text = fromNativePath(path))
        return toNativePath(QDir::toNativeSeparators(QFileInfo(*text).absoluteFilePath()));
    // Only a POSIX path can be beyond Qt's strings, and there '/' and '.' are
    // single bytes that no other character's bytes contain: Latin-1 carries
    // every byte through the clean-up unchanged.
    QString latin = QString::fromLatin1(path);
    if (!latin.startsWith(u'/'))
        latin = QString::fromLatin1(toNativePath(QDir::currentPath())) + u'/' + latin;
    return QDir::cleanPath(latin).toLatin1();
}

QByteArray nativeFileName(const QByteArray &path)
{
    return path.mid(path.lastIndexOf(QDir::separator().toLatin1()) + 1);
}

// The rows of a batch from the files and folders the command line gives.
struct Inputs {
    QList<BatchRow> rows;
    // Each row's input as printed: the path given, made absolute.
    QStringList shown;
    // Given paths, and folders inside given ones, that gave no row, each said
    // on standard error.
    int failed = 0;
};

// Files stand for themselves, whatever their extension (the converter goes by
// what a file holds), and go to the output folder; a folder stands for its
// files of the direction's type, which go to the same relative place below
// the output folder, under the folder's own name. A file reached twice
// is converted once, where it is first reached. Files whose names Qt cannot
// hold are read through stand-ins from links, which must outlive the batch.
Inputs readInputs(const QStringList &arguments, bool wmaToOgg, NameLinks &links, std::FILE *err)
{
    const QString suffix = wmaToOgg ? QStringLiteral("wma") : QStringLiteral("ogg");
    const auto say = [err](const QString &text) { std::fprintf(err, "%s\n", qPrintable(escapeControls(text))); };
    Inputs inputs;
    QSet<QByteArray> listed;
    for (const QString &argument : arguments) {
        const QByteArray given = argumentBytes(argument);
        // One path at a time keeps the rows in the order given.
        const InputWalk walk = walkInputs({given}, suffix, &links, GivenFiles::Any);
        for (const InputProblem &problem : walk.problems) {
            say(problem.message);
            ++inputs.failed;
        }
        for (const InputEntry &entry : walk.entries) {
            const QByteArray absolute = absoluteNativePath(entry.nativePath);
            if (listed.contains(absolute))
                continue;
            listed.insert(absolute);
            // A stand-in's messages name the file by its own bytes.
            const bool standIn = !fromNativePath(entry.nativePath);
            inputs.rows << BatchRow{entry.path,
                                    standIn ? printablePath(nativeFileName(entry.nativePath)) : fileNamePart(entry.path),
                                    entry.outputFolder};
            inputs.shown << printablePath(absolute);
        }
    }
    return inputs;
}

// Converts the inputs options names until the batch ends or a stop signal
// arrives; returns the exit status.
int convert(const CommandLineOptions &options, StopSignals &stopSignals, std::FILE *out, std::FILE *err)
{
    // Every path the program prints is in the system's native form, however
    // the caller wrote it: the output folder and the inputs are taken in that
    // form, and the output names built from them follow.
    const QByteArray folder = argumentBytes(options.outputFolder);
    const std::optional<QString> folderText = fromNativePath(folder);
    if (!folderText) {
        std::fprintf(err, "%s\n%s\n",
                     qPrintable(QStringLiteral("Cannot write to %1: its name is not valid UTF-8. Rename it to UTF-8 "
                                               "first, for example with convmv -f cp1252 -t utf8 --notest.")
                                    .arg(printablePath(folder))),
                     usageLine);
        return kNothingStarted;
    }
    BatchRequest request;
    request.outputFolder = QDir::toNativeSeparators(*folderText);
    request.wmaToOgg = options.wmaToOgg;
    request.jobs = options.jobs;
    request.largestFirst = true;
    NameLinks links;
    const Inputs inputs = readInputs(options.inputs, options.wmaToOgg, links, err);
    request.rows = inputs.rows;
    if (request.rows.isEmpty()) {
        std::fprintf(err, "%s\n", usageLine);
        return kNothingStarted;
    }

    BatchDriver driver;
    ConsoleReport rows(request, inputs.shown, out, err);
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
    rows.printSummary(int(request.rows.size()) + inputs.failed, inputs.failed, clock.elapsed());
    if (stopSignals.received()) {
        std::fputs("Interrupted.\n", err);
        return kInterrupted;
    }
    if (rows.converted() == 0 && (rows.startFailed() || rows.firstRefused()))
        return kNothingStarted;
    return rows.converted() == request.rows.size() && inputs.failed == 0 ? kAllConverted : kSomeFailed;
}

} // namespace

int runCommandLine(int argc, char *argv[], std::FILE *out, std::FILE *err)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tonkari"));
    // From here a stop signal is acted on, never lost.
    StopSignals stopSignals;

    const CommandLineOptions options = parseCommandLine(programArguments(argc, argv));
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
