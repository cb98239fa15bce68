#include "commandline.h"

#include "batchdriver.h"
#include "consolewindow.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QSocketNotifier>

#include <cstdio>
#include <memory>

#ifdef Q_OS_UNIX
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

const char usageLine[] = "Usage: tonkari --to ogg|wma --output DIR FILE...";

const char helpText[] =
    "Converts WMA files to OGG (--to ogg) or OGG files to WMA (--to wma) with ffmpeg,\n"
    "one after another, into an existing output folder. No output ever overwrites a\n"
    "file: a taken name gets a number (song-1.ogg). Without arguments the window opens.\n"
    "\n"
    "  -t, --to ogg|wma    the format to convert to\n"
    "  -o, --output DIR    the output folder\n"
    "  -h, --help          show this help\n"
    "  -v, --version       show the version\n"
    "\n"
    "Standard output gets one line per converted file: <input> -> <output>.\n"
    "Exit status: 0 all converted, 1 some file failed, 2 nothing could start.\n";

constexpr int kAllConverted = 0;
constexpr int kSomeFailed = 1;
constexpr int kNothingStarted = 2;
constexpr int kInterrupted = 130;

#ifdef Q_OS_UNIX
int signalPipe[2] = {-1, -1};

extern "C" void onStopSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = write(signalPipe[1], &byte, 1);
}

// Turns SIGINT, SIGTERM and SIGHUP into a notifier on the event loop, so an
// interrupted batch can stop its converter and remove the partial output.
std::unique_ptr<QSocketNotifier> watchStopSignals()
{
    if (pipe(signalPipe) != 0)
        return nullptr;
    for (int fd : signalPipe)
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    fcntl(signalPipe[1], F_SETFL, O_NONBLOCK);
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &action, nullptr);
    return std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
}
#else
std::unique_ptr<QSocketNotifier> watchStopSignals()
{
    return nullptr;
}
#endif

int refuse(const QString &reason)
{
    std::fprintf(stderr, "tonkari: %s\n%s\n", qPrintable(reason), usageLine);
    return kNothingStarted;
}

} // namespace

int runCommandLine(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tonkari"));

    QCommandLineParser parser;
    const QCommandLineOption toOption({QStringLiteral("t"), QStringLiteral("to")}, QString(), QStringLiteral("format"));
    const QCommandLineOption outputOption({QStringLiteral("o"), QStringLiteral("output")}, QString(),
                                          QStringLiteral("dir"));
    const QCommandLineOption helpOption(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption versionOption(QStringList{QStringLiteral("v"), QStringLiteral("version")});
    parser.addOptions({toOption, outputOption, helpOption, versionOption});
    if (!parser.parse(QCoreApplication::arguments()))
        return refuse(parser.errorText());
    if (parser.isSet(helpOption)) {
        std::printf("%s\n\n%s", usageLine, helpText);
        return kAllConverted;
    }
    if (parser.isSet(versionOption)) {
        std::printf("tonkari %s\n", TONKARI_VERSION);
        return kAllConverted;
    }

    const QString to = parser.value(toOption).toLower();
    if (!parser.isSet(toOption))
        return refuse(QStringLiteral("missing --to ogg|wma."));
    if (to != QStringLiteral("ogg") && to != QStringLiteral("wma"))
        return refuse(QStringLiteral("--to takes ogg or wma, not \"%1\".").arg(parser.value(toOption)));
    if (parser.positionalArguments().isEmpty())
        return refuse(QStringLiteral("no FILE to convert."));

    ConsoleWindow window(to == QStringLiteral("ogg"), parser.value(outputOption), stderr);
    bool inputMissing = false;
    for (const QString &file : parser.positionalArguments()) {
        const QFileInfo info(file);
        if (!info.isFile()) {
            std::fprintf(stderr, "No such file: %s\n", qPrintable(file));
            inputMissing = true;
            continue;
        }
        window.addRow(info.absoluteFilePath());
    }
    if (window.rowCount() == 0) {
        std::fprintf(stderr, "%s\n", usageLine);
        return kNothingStarted;
    }

    BatchDriver driver(window);
    QObject::connect(&window.timer(), &QTimer::timeout, &driver, &BatchDriver::TimerTimer);
    int converted = 0;
    QObject::connect(&driver, &BatchDriver::rowFinished, [&](int row, const QString &output) {
        if (output.isEmpty())
            return;
        ++converted;
        window.clearStatus();
        std::printf("%s -> %s\n", qPrintable(window.rowPath(row)), qPrintable(output));
        std::fflush(stdout);
    });
    QObject::connect(&driver, &BatchDriver::tagsNotCopied, [&](int row, const QString &) {
        window.clearStatus();
        std::fprintf(stderr, "Tags not copied: %s\n", qPrintable(window.rowCaption(row)));
    });
    bool ended = false;
    QObject::connect(&driver, &BatchDriver::batchEnded, [&] {
        ended = true;
        QCoreApplication::exit();
    });

    bool interrupted = false;
    const auto stopSignals = watchStopSignals();
    if (stopSignals) {
        QObject::connect(stopSignals.get(), &QSocketNotifier::activated, [&] {
            interrupted = true;
            stopSignals->setEnabled(false);
            driver.terminateChild();
            window.clearStatus();
            std::fputs("Interrupted.\n", stderr);
            QCoreApplication::exit();
        });
    }

    driver.ConvertButtonClick();
    if (!ended && !driver.isBatchRunning()) {
        // Convert refused: its message is already on standard error.
        std::fprintf(stderr, "%s\n", usageLine);
        return kNothingStarted;
    }
    if (!ended)
        QCoreApplication::exec();
    if (interrupted)
        return kInterrupted;
    return converted == window.rowCount() && !inputMissing ? kAllConverted : kSomeFailed;
}
