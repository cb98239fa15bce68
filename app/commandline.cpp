#include "commandline.h"

#include "batchdriver.h"
#include "commandlineoptions.h"
#include "consolereport.h"
#include "converterprocess.h"
#include "fileidentity.h"
#include "goneinputs.h"
#include "listedfile.h"
#include "inputsignature.h"
#include "inputwalk.h"
#include "nativefiles.h"
#include "pathrules.h"
#include "stopsignals.h"
#include "textutil.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <optional>

namespace {

// What the record keeps of an input's path: a file found in a given folder
// by its place below that folder's own parent, which a moved library keeps;
// a file given itself by the bytes of its whole path, which a stand-in for
// a name Qt cannot hold does not change.
QByteArray placeOf(const InputEntry &entry)
{
    if (!entry.outputFolder.isEmpty())
        return pathBelow(entry.outputFolder, fileNamePart(entry.path)).toUtf8();
    if (entry.note.isEmpty())
        return {};
    const QByteArray native = entry.nativePath;
    if (QDir::isAbsolutePath(QFile::decodeName(native)))
        return native;
    return QFile::encodeName(QDir::currentPath()) + '/' + native;
}


// The one usage line, as the README and the manual page give it.
const char usageLine[] =
    "Usage: tonkari --to ogg|wma --output DIR [--quality Q] [--jobs N] [--update] [--verbose] FILE|FOLDER...";

const char helpText[] =
    "Converts WMA files to OGG (--to ogg) or OGG files to WMA (--to wma) with ffmpeg,\n"
    "several at once. No output ever overwrites a file: a taken name gets a number\n"
    "(song-1.ogg). Without arguments the window opens; with files and folders but no\n"
    "option (as a file manager's Open With gives them) the window opens with them.\n"
    "\n"
    "  -t, --to ogg|wma    the format to convert to\n"
    "  -o, --output DIR    the output folder, made (with its parents) when missing\n"
    "  -q, --quality Q     for OGG a Vorbis level from -1 to 10, as oggenc -q, with\n"
    "                      fractions (4.5), or lossless (FLAC in Ogg, for WMA\n"
    "                      Lossless inputs); for WMA a bit rate from 32 to 192\n"
    "                      kbit/s, with or without a k (96 or 96k) (default:\n"
    "                      ffmpeg's own, Vorbis level 3 and WMA 128 kbit/s)\n"
    "  -j, --jobs N        at most N conversions at once, 1 to 64\n"
    "                      (default: the number of logical cores, %d here)\n"
    "  -u, --update        skip a file whose output is already there, made by\n"
    "                      tonkari from the file as it is now, and whole; convert a\n"
    "                      changed file again and replace the output made from it\n"
    "      --verbose       name each file skipped as up to date, and each output\n"
    "                      whose input is gone (left as it is)\n"
    "  -h, --help          show this help\n"
    "  -v, --version       show the version\n"
    "\n"
    "A FOLDER stands for its .wma (or .ogg) files, in all its subfolders; they go to\n"
    "the same place below DIR under the folder's own name, as cp -r copies them\n"
    "(tonkari --to ogg -o out Music/A gives out/A/Album/01 Intro.ogg). Files given\n"
    "themselves go to DIR itself.\n"
    "Standard output gets one line per converted file as it ends: <input> -> <output>,\n"
    "both absolute. Messages go to standard error after \"tonkari: \", naming files by\n"
    "their absolute paths; on a terminal a status line there shows files done, the\n"
    "batch's percentage and time left, and each running file's percentage.\n"
    "Ctrl+C stops every running conversion, removes its partial output and starts\n"
    "nothing more. Exit status: 0 all converted, 1 some file failed, 2 nothing could\n"
    "start, 130 stopped. The manual page (man tonkari) says it all in full.\n";

constexpr int kAllConverted = 0;
constexpr int kSomeFailed = 1;
constexpr int kNothingStarted = 2;
constexpr int kInterrupted = 130;

int refuse(std::FILE *err, const QString &reason)
{
    std::fprintf(err, "tonkari: %s\n%s\n", qPrintable(escapeControls(reason)), usageLine);
    return kNothingStarted;
}

// The rows of a batch from the files and folders the command line gives.
struct Inputs {
    QList<BatchRow> rows;
    // Each row's input as printed: the path given, made absolute.
    QStringList shown;
    // Given paths, and folders inside given ones, that gave no row, and
    // files whose first bytes rule them out, each said on standard error.
    int failed = 0;
    // The folders the walks read.
    QList<WalkedFolder> walked;
};

// The files of the other direction's type that folder holds, said after
// "No WMA files in <folder>" so the user sees which --to it wants.
QString otherTypeHint(const QByteArray &folder, bool wmaToOgg)
{
    const InputWalk other = walkInputs({folder}, wmaToOgg ? QStringLiteral("ogg") : QStringLiteral("wma"));
    const qsizetype count = other.entries.size();
    if (count == 0)
        return {};
    return QStringLiteral(" (it holds %1 %2 file%3: use --to %4)")
        .arg(count)
        .arg(wmaToOgg ? QStringLiteral("OGG") : QStringLiteral("WMA"))
        .arg(count == 1 ? QString() : QStringLiteral("s"))
        .arg(wmaToOgg ? QStringLiteral("wma") : QStringLiteral("ogg"));
}


// Files stand for themselves, whatever their extension (the converter goes by
// what a file holds), and go to the output folder; a folder stands for its
// files of the direction's type, which go to the same relative place below
// the output folder, under the folder's own name. Each file's identity is
// recorded as it is listed: its row converts that file or fails. A file
// reached twice is converted once, where it is first reached. A file whose
// first bytes say it cannot be converted fails here, with the reason,
// before any converter runs. Every path is taken absolute, so that messages
// tell two files of one name apart. Files whose names Qt cannot hold are
// read through stand-ins from links, which must outlive the batch.
// stopped is asked as the inputs are read: once it says so, reading ends.
Inputs readInputs(const QStringList &arguments, bool wmaToOgg, NameLinks &links, ConsoleReport &report,
                  const std::function<bool()> &stopped)
{
    const QString suffix = wmaToOgg ? QStringLiteral("wma") : QStringLiteral("ogg");
    Inputs inputs;
    QSet<QByteArray> listed;
    for (const QString &argument : arguments) {
        if (stopped())
            break;
        const QByteArray given = absoluteNativePath(argumentBytes(argument));
        // One path at a time keeps the rows in the order given.
        const InputWalk walk = walkInputs({given}, suffix, &links, GivenFiles::Any, stopped);
        for (const InputProblem &problem : walk.problems) {
            QString text = problem.message;
            if (problem.kind == InputProblem::Kind::NoMatchingFiles)
                text += otherTypeHint(problem.nativePath, wmaToOgg);
            report.printMessage(text);
            ++inputs.failed;
        }
        inputs.walked += walk.folders;
        for (const InputEntry &entry : walk.entries) {
            if (stopped())
                break;
            if (listed.contains(entry.nativePath))
                continue;
            listed.insert(entry.nativePath);
            const QString shown = printablePath(entry.nativePath);
            const std::optional<FileId> identity = regularFileIdAt(entry.path);
            if (const auto signature = listedSignature(entry.path, identity)) {
                if (const auto mismatch = signatureMismatch(*signature, wmaToOgg)) {
                    report.printFailure(shown, *mismatch);
                    ++inputs.failed;
                    continue;
                }
            }
            inputs.rows << BatchRow{entry.path, shown, entry.outputFolder, placeOf(entry), identity};
            inputs.shown << shown;
        }
    }
    return inputs;
}

// The output folder, made with its parents as mkdir -p makes them when it
// is missing (and said so); nothing, with the reason on standard error,
// when it cannot be had.
std::optional<QString> outputFolder(const QString &folder, std::FILE *err)
{
    const QFileInfo info(folder);
    const QString absolute = QDir::toNativeSeparators(QDir::cleanPath(info.absoluteFilePath()));
    if (info.isDir())
        return absolute;
    if (info.exists() || info.isSymLink()) {
        std::fprintf(err, "tonkari: %s is not a folder; use --output with a folder.\n",
                     qPrintable(escapeControls(absolute)));
        return std::nullopt;
    }
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(absolute.toStdU16String()), error);
    if (error) {
        std::fprintf(err, "tonkari: cannot make the output folder %s: %s\n", qPrintable(escapeControls(absolute)),
                     qPrintable(QString::fromLocal8Bit(error.message())));
        return std::nullopt;
    }
    std::fprintf(err, "tonkari: made the output folder %s\n", qPrintable(escapeControls(absolute)));
    return absolute;
}

// Converts the inputs options names until the batch ends or a stop signal
// arrives; returns the exit status.
int convert(const CommandLineOptions &options, StopSignals &stopSignals, std::FILE *out, std::FILE *err)
{
    // Trimmed as the window trims its box, before anything is made or
    // looked at: the folder made is the folder used.
    const QString given = trimControls(options.outputFolder);
    if (given.isEmpty())
        return refuse(err, QStringLiteral("no output folder given; use --output DIR"));
    // Every path the program prints is in the system's native form, however
    // the caller wrote it: the output folder and the inputs are taken in that
    // form, and the output names built from them follow.
    const QByteArray folder = argumentBytes(given);
    const std::optional<QString> folderText = fromNativePath(folder);
    if (!folderText)
        return refuse(err, QStringLiteral("Cannot write to %1: its name is not valid UTF-8. Rename it to UTF-8 "
                                          "first, for example with convmv -f cp1252 -t utf8 --notest.")
                               .arg(printablePath(folder)));
    BatchRequest request;
    request.wmaToOgg = options.wmaToOgg;
    request.quality = options.quality;
    request.jobs = options.jobs;
    request.largestFirst = true;
    request.update = options.update;
    NameLinks links;
    // Messages about inputs come before the batch; the report's status line
    // is not shown yet.
    ConsoleReport early(request, {}, out, err);
    // Reading a large library takes seconds, before any event loop runs: a
    // stop signal is asked after directly.
    const auto stopped = [&stopSignals] { return stopSignals.received(); };
    const Inputs inputs = readInputs(options.inputs, options.wmaToOgg, links, early, stopped);
    if (stopped()) {
        early.printMessage(QStringLiteral("Interrupted."));
        return kInterrupted;
    }
    request.rows = inputs.rows;
    if (request.rows.isEmpty()) {
        std::fprintf(err, "%s\n", usageLine);
        return kNothingStarted;
    }
    DriverConfig config = DriverConfig::system();
    config.converter = findConverter(config.appDir, config.searchPath);
    if (config.converter.isEmpty())
        return refuse(err, converterMissingAdvice());
    const std::optional<QString> made = outputFolder(QDir::toNativeSeparators(*folderText), err);
    if (!made) {
        std::fprintf(err, "%s\n", usageLine);
        return kNothingStarted;
    }
    request.outputFolder = *made;

    BatchDriver driver(config);
    ConsoleReport rows(request, inputs.shown, out, err);
    rows.setVerbose(options.verbose);
    rows.setFailedBefore(inputs.failed);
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

    // Update mode's outputs: what this run made or found at its rows' names
    // is never opened again in the look for outputs whose input is gone.
    QSet<QString> ownOutputs;
    if (request.update)
        QObject::connect(&driver, &BatchDriver::rowFinished, [&ownOutputs](int, const RowResult &result) {
            if (!result.output.isEmpty())
                ownOutputs.insert(QDir::cleanPath(result.output));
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
    if (request.update && !stopped()) {
        const QStringList gone = outputsWithoutInput(
            {request.outputFolder, request.wmaToOgg, request.rows, inputs.walked, ownOutputs, stopped});
        // A look a stop cut short counts nothing.
        if (!stopped())
            rows.setOutputsWithoutInput(gone);
    }
    rows.printSummary(clock.elapsed());
    if (stopSignals.received()) {
        rows.printMessage(QStringLiteral("Interrupted."));
        return kInterrupted;
    }
    if (rows.converted() == 0 && (rows.startFailed() || rows.firstRefused()))
        return kNothingStarted;
    return rows.converted() + rows.upToDate() + rows.leftAlone() == request.rows.size() && inputs.failed == 0 ? kAllConverted : kSomeFailed;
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
