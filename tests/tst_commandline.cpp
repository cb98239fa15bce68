// The command-line mode, run as a separate program the way a script runs it,
// and the status line's text.
#include "batchstatus.h"
#include "consolestatus.h"
#include "ffmpegtools.h"
#include "nativefiles.h"
#include "processwatch.h"
#include "tagtools.h"
#include "testsupport.h"

#include <QDeadlineTimer>
#include <QDirIterator>
#include <QFileSystemWatcher>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QThread>

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <ftw.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// What a run of the program gave back.
struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

const QString usageLine = QStringLiteral(
    "Usage: tonkari --to ogg|wma --output DIR [--quality Q] [--jobs N] [--update] [--verbose] FILE|FOLDER...");

QProcessEnvironment withoutDisplay()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    return env;
}

void startTonkari(QProcess &process, const QString &program, const QStringList &args, const QString &dir,
                  const QProcessEnvironment &env = withoutDisplay())
{
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(dir);
    process.start(program, args);
}

// Waits, bounded, for a started program to end by itself; an exit code of -1
// when it did not.
Run finishTonkari(QProcess &process, int timeoutMs = 60000)
{
    Run result;
    // It may have ended already, seen by an event loop that ran meanwhile.
    const bool ended = process.state() == QProcess::NotRunning || process.waitForFinished(timeoutMs);
    if (!ended || process.error() == QProcess::FailedToStart || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.exitCode = process.exitCode();
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
#ifdef Q_OS_WIN
    // The program's standard streams are in text mode there.
    result.out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    result.err.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
#endif
    return result;
}

Run runTonkari(const QString &program, const QStringList &args, const QString &dir,
                  const QProcessEnvironment &env = withoutDisplay())
{
    QProcess process;
    startTonkari(process, program, args, dir, env);
    return finishTonkari(process);
}

QStringList lines(const QString &text)
{
    return text.split(u'\n', Qt::SkipEmptyParts);
}

// Standard error's lines, their paths spelt with '/' as the tests spell
// them (the program names files in the system's own form).
QStringList messageLines(const QString &text)
{
    QStringList list = lines(text);
    if (QDir::separator() != u'/') {
        for (QString &line : list)
            line.replace(QDir::separator(), u'/');
    }
    return list;
}

QSet<QString> lineSet(const QString &text)
{
    const QStringList list = lines(text);
    return QSet<QString>(list.begin(), list.end());
}

// The line that sums up a batch, with any time it took.
QRegularExpression summaryLine(int converted, int inputs, int failed)
{
    QString text = QStringLiteral("Converted %1 of %2 files in \\d+:\\d\\d").arg(converted).arg(inputs);
    text += failed > 0 ? QStringLiteral("; %1 failed\\.").arg(failed) : QStringLiteral("\\.");
    return QRegularExpression(QRegularExpression::anchoredPattern(text));
}

// Standard error's lines before the summary, which must be its last line and
// say what is given.
#define QCOMPARE_MESSAGES(err, expected, converted, inputs, failed)                                         \
    do {                                                                                                     \
        QStringList all = messageLines(err);                                                                        \
        QVERIFY2(!all.isEmpty() && summaryLine(converted, inputs, failed).match(all.last()).hasMatch(),     \
                 qPrintable(err));                                                                           \
        all.removeLast();                                                                                    \
        QCOMPARE(all, expected);                                                                             \
    } while (false)

// The line standard output gets for a converted file: both paths in the
// system's native form, however the command line wrote them.
QString convertedLine(const QString &input, const QString &output)
{
    return QDir::toNativeSeparators(input) + QStringLiteral(" -> ") + QDir::toNativeSeparators(output);
}

// A copy of the program beside the fake converter, so it takes that as ffmpeg.
QString programBesideFake(const Workspace &ws)
{
    const QString copy = ws.appDir() + u'/' + QFileInfo(QStringLiteral(TONKARI_BIN)).fileName();
    if (!QFile::exists(copy))
        QFile::copy(QStringLiteral(TONKARI_BIN), copy);
    return copy;
}

// The files below dir, all its subfolders' too, by their paths below it,
// sorted; the rooms left out.
QStringList filesBelow(const QString &dir)
{
    QStringList files;
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(dir).relativeFilePath(it.next());
    files.sort();
    return files;
}

// The workspace's own folder.
QString rootOf(const Workspace &ws)
{
    return ws.path(QString()).chopped(1);
}

// Each file in dir with its size.
QHash<QString, qint64> sizesIn(const QString &dir)
{
    QHash<QString, qint64> sizes;
    for (const QString &name : filesIn(dir))
        sizes.insert(name, QFileInfo(dir + u'/' + name).size());
    return sizes;
}

// Waits, bounded, until every one of paths (all in dir) exists.
bool waitForFiles(const QString &dir, const QStringList &paths, int timeoutMs = 20000)
{
    QFileSystemWatcher watcher({dir});
    QSignalSpy changed(&watcher, &QFileSystemWatcher::directoryChanged);
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        if (std::all_of(paths.begin(), paths.end(), [](const QString &path) { return QFile::exists(path); }))
            return true;
        if (deadline.hasExpired() || !changed.wait(int(std::max<qint64>(1, deadline.remainingTime()))))
            return false;
    }
}

#ifdef Q_OS_UNIX
bool runningAsRoot()
{
    return geteuid() == 0;
}

// Runs a command as user nobody.
QStringList asNobody(const QStringList &command)
{
    return QStringList{"--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"} + command;
}
#endif

// Each file below dir, by its path below dir with '/', with its size.
QHash<QString, qint64> treeIn(const QString &dir)
{
    QHash<QString, qint64> sizes;
    QDirIterator it(dir, QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        sizes.insert(QDir(dir).relativeFilePath(it.filePath()), it.fileInfo().size());
    }
    return sizes;
}

#ifdef Q_OS_UNIX
// Runs program with arguments that need not be UTF-8, which QProcess cannot
// pass: bash reads them from standard input, NUL-separated, and becomes the
// program with them.
Run runTonkariBytes(const QString &program, const QList<QByteArray> &args, const QString &dir,
                       const QProcessEnvironment &env = withoutDisplay())
{
    QProcess process;
    startTonkari(process, QStringLiteral("bash"),
                 {QStringLiteral("-c"), QStringLiteral("mapfile -d '' -t args; exec \"$0\" \"${args[@]}\""), program},
                 dir, env);
    for (const QByteArray &arg : args)
        process.write(arg + '\0');
    process.closeWriteChannel();
    return finishTonkari(process);
}

// Writes content to the native path path, which need not be UTF-8.
bool writeNative(const QByteArray &path, const QByteArray &content)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const bool written = fd >= 0 && ::write(fd, content.constData(), size_t(content.size())) == content.size();
    if (fd >= 0)
        ::close(fd);
    return written;
}

int removeEntry(const char *path, const struct stat *, int, struct FTW *)
{
    return ::remove(path);
}

// Removes what is below the native path root, names Qt cannot hold too.
void removeNativeTree(const QByteArray &root)
{
    ::nftw(root.constData(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}
#endif

#ifdef Q_OS_UNIX
// A pseudo-terminal of a given width for the program's standard error:
// start() hands it the terminal's side, readUntil() collects what it shows.
class PseudoTerminal
{
public:
    explicit PseudoTerminal(int columns)
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
            return;
        struct winsize size = {};
        size.ws_row = 24;
        size.ws_col = ushort(columns);
        if (::ioctl(m_master, TIOCSWINSZ, &size) != 0)
            return;
        m_terminal = ::open(::ptsname(m_master), O_RDWR | O_NOCTTY);
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
        m_readable = std::make_unique<QSocketNotifier>(m_master, QSocketNotifier::Read);
        m_activated = std::make_unique<QSignalSpy>(m_readable.get(), &QSocketNotifier::activated);
    }
    ~PseudoTerminal()
    {
        m_readable.reset();
        for (const int fd : {m_master, m_terminal}) {
            if (fd >= 0)
                ::close(fd);
        }
    }

    bool isOpen() const { return m_terminal >= 0; }

    // Starts tonkari with the terminal as its standard error.
    void start(QProcess &tonkari, const QString &program, const QStringList &args, const QString &dir)
    {
        const int terminal = m_terminal;
        tonkari.setChildProcessModifier([terminal] { ::dup2(terminal, STDERR_FILENO); });
        startTonkari(tonkari, program, args, dir);
        ::close(m_terminal);
        m_terminal = -2;
    }

    // Reads what the terminal got until match holds of it; false when the
    // terminal is closed or nothing matches in time.
    bool readUntil(const std::function<bool()> &match)
    {
        const QDeadlineTimer deadline(20000);
        for (;;) {
            char buffer[4096];
            ssize_t got;
            while ((got = ::read(m_master, buffer, sizeof buffer)) > 0)
                screen.append(buffer, got);
            if (match())
                return true;
            if (got < 0 && errno != EAGAIN)
                return false;
            if (deadline.hasExpired() || !m_activated->wait(int(std::max<qint64>(1, deadline.remainingTime()))))
                return false;
        }
    }

    QString text() const { return QString::fromUtf8(screen); }

    QByteArray screen;

private:
    int m_master = -1;
    int m_terminal = -1;
    std::unique_ptr<QSocketNotifier> m_readable;
    std::unique_ptr<QSignalSpy> m_activated;
};
#endif

// A fake converter script of exactly size bytes, so that its size weighs as
// wanted in the batch's progress.
[[maybe_unused]] QByteArray paddedScript(const QByteArray &lines, int size)
{
    const qsizetype used = qstrlen("#fake\n") + lines.size() + qstrlen("pad \n");
    return lines + "pad " + QByteArray(std::max<qsizetype>(0, size - used), 'x') + '\n';
}

#ifdef Q_OS_UNIX
// Runs program with args in dir until it first says it cannot convert an
// input, then sends it stopSignal: how it ended, and every line of its
// standard error.
void stopAtFirstFailure(const QString &program, const QStringList &args, const QString &dir, int stopSignal,
                        Run *run, QStringList *errLines)
{
    QProcess tonkari;
    startTonkari(tonkari, program, args, dir);
    const auto cleanup = qScopeGuard([&] {
        tonkari.kill();
        tonkari.waitForFinished();
    });
    QSignalSpy errorOutput(&tonkari, &QProcess::readyReadStandardError);
    QByteArray err;
    while (!err.contains("Can't convert")) {
        QVERIFY(errorOutput.wait(30000));
        err += tonkari.readAllStandardError();
    }
    QCOMPARE(sendSignal(tonkari.processId(), stopSignal), 0);
    *run = finishTonkari(tonkari, 30000);
    *errLines = messageLines(QString::fromUtf8(err) + run->err);
}
#endif

} // namespace

class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void refusals_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing --to") << QStringList{"-o", "out", "a.wma"} << "tonkari: missing --to ogg|wma.";
        QTest::newRow("bad --to") << QStringList{"--to", "mp3", "-o", "out", "a.wma"}
                                  << "tonkari: --to takes ogg or wma, not \"mp3\".";
        QTest::newRow("unknown option") << QStringList{"--to", "ogg", "--fast", "a.wma"}
                                        << "tonkari: Unknown option 'fast'.";
        QTest::newRow("no files") << QStringList{"--to", "ogg", "-o", "out"} << "tonkari: no FILE to convert.";
        // %W: the workspace's folder; every path is said whole.
        QTest::newRow("only missing files") << QStringList{"-t", "ogg", "-o", "out", "gone.wma"}
                                            << "tonkari: No such file: %W/gone.wma";
        QTest::newRow("no folder") << QStringList{"-t", "ogg", "a.wma"}
                                   << "tonkari: no output folder given; use --output DIR";
        QTest::newRow("folder is a file") << QStringList{"--to", "ogg", "--output", "a.wma", "a.wma"}
                                          << "tonkari: %W/a.wma is not a folder; use --output with a folder.";
#ifdef Q_OS_WIN
        QTest::newRow("no converter") << QStringList{"--to", "ogg", "--output", "out", "a.wma"}
                                      << "tonkari: ffmpeg.exe was not found beside Tonkari.exe; install Tonkari again.";
#else
        QTest::newRow("no converter") << QStringList{"--to", "ogg", "--output", "out", "a.wma"}
                                      << "tonkari: ffmpeg was not found; install it (apt install ffmpeg) or put it "
                                         "beside tonkari.";
#endif
        const QString oggLevels = QStringLiteral(
            "tonkari: --quality for OGG takes a level from -1 to 10 (as oggenc -q) or lossless, not \"%1\".");
        const QString wmaRates =
            QStringLiteral("tonkari: --quality for WMA takes a bit rate from 32 to 192 (kbit/s), not \"%1\".");
        QTest::newRow("ogg quality 11") << QStringList{"-t", "ogg", "-o", "out", "-q", "11", "a.wma"}
                                        << oggLevels.arg("11");
        QTest::newRow("ogg quality -2") << QStringList{"-t", "ogg", "-o", "out", "--quality=-2", "a.wma"}
                                        << oggLevels.arg("-2");
        QTest::newRow("ogg quality 5x") << QStringList{"-t", "ogg", "-o", "out", "-q", "5x", "a.wma"}
                                        << oggLevels.arg("5x");
        QTest::newRow("ogg quality 128k") << QStringList{"-t", "ogg", "-o", "out", "-q", "128k", "a.wma"}
                                          << oggLevels.arg("128k");
        QTest::newRow("wma quality 20") << QStringList{"-t", "wma", "-o", "out", "-q", "20", "a.wma"}
                                        << wmaRates.arg("20");
        QTest::newRow("wma quality 256") << QStringList{"-t", "wma", "-o", "out", "-q", "256", "a.wma"}
                                         << wmaRates.arg("256");
        QTest::newRow("wma quality 4.5") << QStringList{"-t", "wma", "-o", "out", "-q", "4.5", "a.wma"}
                                         << wmaRates.arg("4.5");
        QTest::newRow("wma lossless") << QStringList{"-t", "wma", "-o", "out", "-q", "lossless", "a.wma"}
                                      << "tonkari: --quality lossless needs --to ogg: WMA is always lossy here.";
        const auto jobsRefused = [](const char *text) {
            return QStringLiteral("tonkari: --jobs takes a whole number from 1 to 64, not \"%1\".")
                .arg(QString::fromUtf8(text));
        };
        QTest::newRow("jobs 0") << QStringList{"-t", "ogg", "-o", "out", "--jobs", "0", "a.wma"} << jobsRefused("0");
        QTest::newRow("jobs 65") << QStringList{"-t", "ogg", "-o", "out", "-j", "65", "a.wma"} << jobsRefused("65");
        QTest::newRow("jobs 2x") << QStringList{"-t", "ogg", "-o", "out", "--jobs=2x", "a.wma"} << jobsRefused("2x");
        QTest::newRow("jobs -1") << QStringList{"-t", "ogg", "-o", "out", "-j", "-1", "a.wma"} << jobsRefused("-1");
        QTest::newRow("jobs +2") << QStringList{"-t", "ogg", "-o", "out", "-j", "+2", "a.wma"} << jobsRefused("+2");
        QTest::newRow("jobs empty") << QStringList{"-t", "ogg", "-o", "out", "--jobs=", "a.wma"} << jobsRefused("");
        QTest::newRow("jobs huge") << QStringList{"-t", "ogg", "-o", "out", "-j", "4294967298", "a.wma"}
                                   << jobsRefused("4294967298");
    }

    void refusals()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, reason);
        Workspace ws;
        ws.script(QStringLiteral("a.wma"), "out 10\n");
        QString program = programBesideFake(ws);
        QProcessEnvironment env = withoutDisplay();
        if (QByteArray(QTest::currentDataTag()) == "no converter") {
            QFile::remove(ws.appDir() + u'/' + converterFileName());
#ifndef Q_OS_WIN
            // Windows never looks for the converter on PATH, and the copy of
            // the program finds its own DLLs there: PATH stays as it is.
            env.insert(QStringLiteral("PATH"), ws.path(QStringLiteral("nothing")));
#endif
        }
        const Run r = runTonkari(program, args, ws.path(QString()), env);
        QCOMPARE(r.exitCode, 2);
        QCOMPARE(r.out, QString());
        const QStringList errLines = messageLines(r.err);
        QCOMPARE(errLines.value(0), reason.replace(QStringLiteral("%W"), rootOf(ws)));
        QCOMPARE(errLines.last(), usageLine);
        QVERIFY(filesIn(ws.outDir()).isEmpty());
    }

    void helpAndVersion()
    {
        Run r = runTonkari(QStringLiteral(TONKARI_BIN), {QStringLiteral("--help")}, QDir::tempPath());
        QCOMPARE(r.exitCode, 0);
        QVERIFY(r.out.startsWith(usageLine + u'\n'));
        r = runTonkari(QStringLiteral(TONKARI_BIN), {QStringLiteral("--version")}, QDir::tempPath());
        QCOMPARE(r.exitCode, 0);
        QVERIFY(r.out.startsWith(QStringLiteral("tonkari 1.")));
    }

    // Success, failure, the same name from two folders, a path given twice
    // and a missing file in one run.
    void mixedBatch()
    {
        Workspace ws;
        const QString a = ws.script(QStringLiteral("A/song.wma"), "print size=  1kB time=0\\r\nout 10\n");
        const QString b = ws.script(QStringLiteral("B/song.wma"), "out 20\n");
        ws.script(QStringLiteral("bad.wma"), "out 5\nexit 1\n");
        const Run r = runTonkari(programBesideFake(ws),
                                    {"--to", "ogg", "--output", "out", "A/song.wma", "bad.wma", "missing.wma",
                                     "B/song.wma", a},
                                    ws.path(QString()));
        QCOMPARE(r.exitCode, 1);
        // Rows run at once end in any order; each line names its own output.
        QCOMPARE(lineSet(r.out), (QSet<QString>{convertedLine(a, ws.outDir() + "/song.ogg"),
                                                convertedLine(b, ws.outDir() + "/song-1.ogg")}));
        QCOMPARE(lines(r.out).size(), 2);
        // Standard error is no terminal here: messages only, no status lines;
        // a failure's reason follows it, and a summary ends the batch. Every
        // message names its file by the whole path.
        QCOMPARE_MESSAGES(r.err,
                          (QStringList{"tonkari: No such file: " + ws.path("missing.wma"),
                                       "tonkari: Can't convert \"" + ws.path("bad.wma") + "\".",
                                       "  the converter ended with code 1"}),
                          2, 4, 2);
        QCOMPARE(filesIn(ws.outDir()), (QStringList{"song-1.ogg", "song.ogg"}));
    }

    // Packets the converter could not decode are counted per row and named
    // on a line of their own, by the whole path; a row without any says
    // nothing.
    void damagedAudioNamed()
    {
        Workspace ws;
        const QByteArray error = "print Error while decoding stream #0:0: Operation not permitted\\n\n";
        ws.script(QStringLiteral("one.wma"), error + "out 10\n");
        ws.script(QStringLiteral("three.wma"), error + error + error + "out 10\n");
        ws.script(QStringLiteral("whole.wma"), "out 10\n");
        const Run r = runTonkari(programBesideFake(ws),
                                    {"--to", "ogg", "-o", "out", "-j", "1", "one.wma", "three.wma", "whole.wma"},
                                    ws.path(QString()));
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(lines(r.out).size(), 3);
        const QString root = rootOf(ws);
        QCOMPARE_MESSAGES(r.err,
                          (QStringList{"tonkari: " + root + "/one.wma: the audio is damaged in places: ffmpeg "
                                                            "could not decode 1 packet",
                                       "tonkari: " + root + "/three.wma: the audio is damaged in places: ffmpeg "
                                                            "could not decode 3 packets"}),
                          3, 3, 0);
    }

    // Folders are walked: their files of the direction's type (any case) go
    // to the same place below the output folder under the folder's own name,
    // so albums with the same file names stay apart and a taken name still
    // gets a number; a file given itself goes to the output folder. A link
    // loop ends, a FIFO inside a folder is passed over; an empty folder and a
    // FIFO given count as failed inputs.
    void foldersMirrorTree()
    {
        Workspace ws;
        ws.script(QStringLiteral("Music/A/Album 1/01 Intro.wma"), "out 11\n");
        ws.script(QStringLiteral("Music/A/Album 2/01 Intro.wma"), "out 12\n");
        ws.script(QStringLiteral("Music/B/Album/01 Intro.wma"), "out 13\n");
        ws.script(QStringLiteral("Music/B/Album/02 Song.WMA"), "out 14\n");
        ws.script(QStringLiteral("Music/B/Album/other.ogg"), "out 1\n");
        ws.write(QStringLiteral("Music/B/Album/cover.jpg"), "x");
        ws.script(QStringLiteral("single.wma"), "out 15\n");
        QVERIFY(QDir().mkpath(ws.path(QStringLiteral("Empty/Sub"))));
        ws.write(QStringLiteral("out/Music/A/Album 1/01 Intro.ogg"), "kept");
        QStringList args{"-t", "ogg", "-o", "out", "-j", "2", "Music", "Empty"};
        QStringList expectedErr{"tonkari: No WMA files in " + ws.path("Empty")};
#ifdef Q_OS_UNIX
        QVERIFY(QFile::link(QStringLiteral("../.."), ws.path(QStringLiteral("Music/A/Album 1/loop"))));
        QCOMPARE(::mkfifo(QFile::encodeName(ws.path(QStringLiteral("Music/B/pipe.wma"))).constData(), 0644), 0);
        QCOMPARE(::mkfifo(QFile::encodeName(ws.path(QStringLiteral("pipe.wma"))).constData(), 0644), 0);
        args << "pipe.wma";
        expectedErr << "tonkari: Not a regular file: " + ws.path("pipe.wma");
#endif
        args << "single.wma";
        const Run r = runTonkari(programBesideFake(ws), args, ws.path(QString()));
        QCOMPARE(r.exitCode, 1);
        QCOMPARE_MESSAGES(r.err, expectedErr, 5, 5 + int(expectedErr.size()), int(expectedErr.size()));
        const QHash<QString, qint64> expectedTree{{"Music/A/Album 1/01 Intro.ogg", 4},
                                                  {"Music/A/Album 1/01 Intro-1.ogg", 11},
                                                  {"Music/A/Album 2/01 Intro.ogg", 12},
                                                  {"Music/B/Album/01 Intro.ogg", 13},
                                                  {"Music/B/Album/02 Song.ogg", 14},
                                                  {"single.ogg", 15}};
        QCOMPARE(treeIn(ws.outDir()), expectedTree);
        QCOMPARE(lineSet(r.out),
                 (QSet<QString>{
                     convertedLine(ws.path("Music/A/Album 1/01 Intro.wma"), ws.path("out/Music/A/Album 1/01 Intro-1.ogg")),
                     convertedLine(ws.path("Music/A/Album 2/01 Intro.wma"), ws.path("out/Music/A/Album 2/01 Intro.ogg")),
                     convertedLine(ws.path("Music/B/Album/01 Intro.wma"), ws.path("out/Music/B/Album/01 Intro.ogg")),
                     convertedLine(ws.path("Music/B/Album/02 Song.WMA"), ws.path("out/Music/B/Album/02 Song.ogg")),
                     convertedLine(ws.path("single.wma"), ws.path("out/single.ogg"))}));
        QCOMPARE(lines(r.out).size(), 5);
    }

    // Names that are not UTF-8 (Latin-1 here) convert, given or found in a
    // folder, through stand-ins that are gone afterwards: the lines name the
    // inputs by their bytes, escaped, and the outputs get the names they read
    // as. An output folder of such a name is refused.
    void namesNotUtf8()
    {
#ifndef Q_OS_LINUX
        QSKIP("only Linux names files by bytes that need not be UTF-8: Windows names are UTF-16, and macOS file "
              "systems take UTF-8 names only");
#else
        Workspace ws;
        const QByteArray root = QFile::encodeName(rootOf(ws));
        const auto removeLatin1 = qScopeGuard([&] { removeNativeTree(root); });
        QVERIFY(QDir().mkpath(ws.path(QStringLiteral("tmp"))));
        QCOMPARE(::mkdir(root + "/Alb\xfcm", 0755), 0);
        QCOMPARE(::mkdir(root + "/d\xe9st", 0755), 0);
        QVERIFY(writeNative(root + "/caf\xe9.wma", "#fake\nout 21\n"));
        QVERIFY(writeNative(root + "/b\xe4r.wma", "#fake\nout 5\nexit 1\n"));
        QVERIFY(writeNative(root + "/Alb\xfcm/01 Intro.wma", "#fake\nout 22\n"));
        QVERIFY(writeNative(root + "/Alb\xfcm/n\xe9.wma", "#fake\nout 23\n"));
        QProcessEnvironment env = withoutDisplay();
        env.insert(QStringLiteral("TMPDIR"), ws.path(QStringLiteral("tmp")));
        const QString program = programBesideFake(ws);

        Run r = runTonkariBytes(program, {"-t", "ogg", "-o", "out", "-j", "1", "caf\xe9.wma", "b\xe4r.wma", "Alb\xfcm"},
                                   rootOf(ws), env);
        QCOMPARE(r.exitCode, 1);
        const QString shownRoot = rootOf(ws) + u'/';
        const QString out = ws.outDir() + u'/';
        QCOMPARE(lines(r.out), (QStringList{shownRoot + "caf\\xe9.wma -> " + out + "caf\u00e9.ogg",
                                            shownRoot + "Alb\\xfcm/01 Intro.wma -> " + out + "Alb\u00fcm/01 Intro.ogg",
                                            shownRoot + "Alb\\xfcm/n\\xe9.wma -> " + out + "Alb\u00fcm/n\u00e9.ogg"}));
        QCOMPARE_MESSAGES(r.err,
                          (QStringList{"tonkari: Can't convert \"" + shownRoot + "b\\xe4r.wma\".",
                                       "  the converter ended with code 1"}),
                          3, 4, 1);
        QCOMPARE(treeIn(ws.outDir()), (QHash<QString, qint64>{{"caf\u00e9.ogg", 21},
                                                                {"Alb\u00fcm/01 Intro.ogg", 22},
                                                                {"Alb\u00fcm/n\u00e9.ogg", 23}}));
        QCOMPARE(QDir(ws.path(QStringLiteral("tmp"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());

        r = runTonkariBytes(program, {"-t", "ogg", "-o", "d\xe9st", "caf\xe9.wma"}, rootOf(ws), env);
        QCOMPARE(r.exitCode, 2);
        QCOMPARE(r.out, QString());
        QCOMPARE(lines(r.err), (QStringList{"tonkari: Cannot write to d\\xe9st: its name is not valid UTF-8. Rename it to "
                                            "UTF-8 first, for example with convmv -f cp1252 -t utf8 --notest.",
                                            usageLine}));
        QString error;
        QVERIFY(listNativeFolder(root + "/d\xe9st", &error).isEmpty());
        QCOMPARE(error, QString());
#endif
    }

    // On a terminal the status line shows files done of all, the batch's
    // percentage with each row weighed by its input's size, and each running
    // file's percentage from the converter's duration and progress time; it
    // goes before the summary.
    void statusLineOnTerminal()
    {
#ifndef Q_OS_UNIX
        QSKIP("a pseudo-terminal is made with POSIX calls; the Windows console is tested by tst_windowsconsole");
#else
        Workspace ws;
        const QString gate = ws.path(QStringLiteral("gate"));
        ws.script(QStringLiteral("a.wma"), paddedScript("out 10\n", 1000));
        ws.script(QStringLiteral("b.wma"),
                  paddedScript("print Input #0, asf, from 'file:b.wma':\\n  Duration: 00:00:10.00, start: 0.000000, "
                               "bitrate: 128 kb/s\\n\n"
                               "print size=      64kB time=00:00:05.00 bitrate= 104.9kbits/s speed=10x    \\r\n"
                               "out 10\nwaitfor " + gate.toUtf8() + "\n"
                               "print size=     128kB time=00:00:10.00 bitrate= 104.9kbits/s speed=10x    \\n\n",
                               3000));
        QCOMPARE(QFileInfo(ws.path(QStringLiteral("b.wma"))).size(), 3000);

        PseudoTerminal terminal(100);
        QVERIFY(terminal.isOpen());
        QProcess tonkari;
        terminal.start(tonkari, programBesideFake(ws), {"-t", "ogg", "-o", "out", "-j", "1", "a.wma", "b.wma"},
                       ws.path(QString()));
        const auto cleanup = qScopeGuard([&] {
            tonkari.kill();
            tonkari.waitForFinished();
        });
        // a's 1000 bytes of 4000 are done, and b is half through its 10 s.
        const QRegularExpression status(
            QStringLiteral("\r\\[1/2\\] 62%( \\d+:\\d\\d left)? \\| b\\.wma 50%(?=\r|$)"));
        QVERIFY2(terminal.readUntil([&] { return status.match(terminal.text()).hasMatch(); }),
                 qPrintable(terminal.text().toHtmlEscaped()));
        QVERIFY(QFile(gate).open(QIODevice::WriteOnly));
        QVERIFY(terminal.readUntil([&] { return terminal.screen.contains("Converted"); }));
        terminal.readUntil([] { return false; });
        const Run r = finishTonkari(tonkari);
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(lines(r.out), (QStringList{convertedLine(ws.path("a.wma"), ws.outDir() + "/a.ogg"),
                                            convertedLine(ws.path("b.wma"), ws.outDir() + "/b.ogg")}));
        // The status line is taken off before the summary, which is all that
        // stays; no status line is wider than the terminal.
        const QString text = terminal.text();
        QVERIFY2(QRegularExpression(QStringLiteral("\r\\x1b\\[KConverted 2 of 2 files in 0:\\d\\d\\.\r\n$"))
                     .match(text)
                     .hasMatch(),
                 qPrintable(text.toHtmlEscaped()));
        for (const QString &line : text.split(u'\r'))
            QVERIFY2(line.size() < 100, qPrintable(line));
#endif
    }

    // Rows stopped by Ctrl+C are not done: no status line drawn after it
    // counts them, so its "[n/N]" ends where the summary's count is.
    void stoppedRowsNotCounted()
    {
#ifndef Q_OS_UNIX
        QSKIP("a pseudo-terminal is made with POSIX calls");
#else
        Workspace ws;
        const QByteArray waits = "out 10\nwaitfor " + ws.path(QStringLiteral("never")).toUtf8() + "\n";
        // The largest, so that it runs first.
        ws.script(QStringLiteral("a.wma"), paddedScript("out 10\n", 1000));
        ws.script(QStringLiteral("b.wma"), waits);
        ws.script(QStringLiteral("c.wma"), waits);
        PseudoTerminal terminal(100);
        QVERIFY(terminal.isOpen());
        QProcess tonkari;
        terminal.start(tonkari, programBesideFake(ws), {"-t", "ogg", "-o", "out", "-j", "2", "a.wma", "b.wma", "c.wma"},
                       ws.path(QString()));
        const auto cleanup = qScopeGuard([&] {
            tonkari.kill();
            tonkari.waitForFinished();
        });
        const QRegularExpression bothRunning(QStringLiteral("\r\\[1/3\\] [^\r]*b\\.wma[^\r]*c\\.wma"));
        QVERIFY2(terminal.readUntil([&] { return bothRunning.match(terminal.text()).hasMatch(); }),
                 qPrintable(terminal.text().toHtmlEscaped()));
        QCOMPARE(sendSignal(tonkari.processId(), SIGINT), 0);
        QVERIFY(terminal.readUntil([&] { return terminal.screen.contains("Interrupted"); }));
        terminal.readUntil([] { return false; });
        const Run r = finishTonkari(tonkari);
        QCOMPARE(r.exitCode, 130);
        const QString text = terminal.text();
        QVERIFY2(text.contains(QStringLiteral("Converted 1 of 3 files")), qPrintable(text.toHtmlEscaped()));
        QVERIFY2(!text.contains(QStringLiteral("[2/3]")) && !text.contains(QStringLiteral("[3/3]")),
                 qPrintable(text.toHtmlEscaped()));
#endif
    }

    // An input that fails before the batch (an empty file) counts among the
    // files in the status line's "[n/N]" as in the summary's "of N", ended
    // from the start.
    void oneCountEverywhere()
    {
#ifndef Q_OS_UNIX
        QSKIP("a pseudo-terminal is made with POSIX calls");
#else
        Workspace ws;
        const QString gate = ws.path(QStringLiteral("gate"));
        ws.write(QStringLiteral("empty.wma"), QByteArray());
        ws.script(QStringLiteral("a.wma"), "out 10\nwaitfor " + gate.toUtf8() + "\n");
        PseudoTerminal terminal(100);
        QVERIFY(terminal.isOpen());
        QProcess tonkari;
        terminal.start(tonkari, programBesideFake(ws), {"-t", "ogg", "-o", "out", "empty.wma", "a.wma"},
                       ws.path(QString()));
        const auto cleanup = qScopeGuard([&] {
            tonkari.kill();
            tonkari.waitForFinished();
        });
        const QRegularExpression status(QStringLiteral("\r\\[1/2\\] 0%.*\\| a\\.wma"));
        QVERIFY2(terminal.readUntil([&] { return status.match(terminal.text()).hasMatch(); }),
                 qPrintable(terminal.text().toHtmlEscaped()));
        QVERIFY(QFile(gate).open(QIODevice::WriteOnly));
        QVERIFY(terminal.readUntil([&] { return terminal.screen.contains("Converted"); }));
        terminal.readUntil([] { return false; });
        const Run r = finishTonkari(tonkari);
        QCOMPARE(r.exitCode, 1);
        const QString text = terminal.text();
        QVERIFY2(QRegularExpression(QStringLiteral("Converted 1 of 2 files in 0:\\d\\d; 1 failed\\.\r\n$"))
                     .match(text)
                     .hasMatch(),
                 qPrintable(text.toHtmlEscaped()));
        QVERIFY2(!text.contains(QStringLiteral("/1]")), qPrintable(text.toHtmlEscaped()));
#endif
    }

    // The status line's text from the batch's figures.
    void statusLineText_data()
    {
        QTest::addColumn<int>("done");
        QTest::addColumn<double>("fraction");
        QTest::addColumn<qint64>("secondsLeft"); // -1: not known yet
        QTest::addColumn<QList<RunningFile>>("running");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing running") << 0 << 0.0 << qint64(-1) << QList<RunningFile>() << "[0/20] 0%";
        QTest::newRow("not yet reported") << 0 << 0.004 << qint64(-1) << QList<RunningFile>{{"a.wma", "", -1}}
                                          << "[0/20] 0% | a.wma ...";
        QTest::newRow("percentages") << 3 << 0.4199 << qint64(130)
                                     << QList<RunningFile>{{"a.wma", "1.05 MB", 63}, {"b.wma", "", 12}}
                                     << "[3/20] 41% 2:10 left | a.wma 63% | b.wma 12%";
        QTest::newRow("size where percent unknown") << 19 << 0.999 << qint64(3723)
                                                    << QList<RunningFile>{{"a.wma", "524.29 KB", -1}}
                                                    << "[19/20] 99% 1:02:03 left | a.wma 524.29 KB";
        QTest::newRow("over 100 %") << 20 << 1.2 << qint64(0) << QList<RunningFile>{{"a.wma", "", 140}}
                                    << "[20/20] 100% 0:00 left | a.wma 100%";
    }

    void statusLineText()
    {
        QFETCH(int, done);
        QFETCH(double, fraction);
        QFETCH(qint64, secondsLeft);
        QFETCH(QList<RunningFile>, running);
        QFETCH(QString, text);
        QCOMPARE(::statusLineText(done, 20, fraction,
                                  secondsLeft < 0 ? std::nullopt : std::optional<qint64>(secondsLeft), running),
                 text);
    }

    // Each row weighs its input's size: a finished row whole, a running one
    // by its percentage once known; an empty or unreadable input weighs a
    // byte, and a finished row stays finished.
    void batchProgressWeighsSizes()
    {
        BatchProgress progress({100, 300, 595, 0, -1, 3});
        QCOMPARE(progress.fractionDone(), 0.0);
        progress.setRunning(1, -1);
        progress.setRunning(2, 40);
        QCOMPARE(progress.fractionDone(), 238.0 / 1000);
        progress.setFinished(0);
        progress.setRunning(0, 10);
        progress.setRunning(1, 150);
        QCOMPARE(progress.fractionDone(), 638.0 / 1000);
        for (int row = 0; row < 6; ++row)
            progress.setFinished(row);
        QCOMPARE(progress.fractionDone(), 1.0);
    }

    // Once durations are known they weigh, not sizes: a 192 kbit/s file of
    // 60 s and a 64 kbit/s one of 60 s are the same work. Rows not yet
    // started weigh their sizes at the seconds per byte of those known.
    void batchProgressWeighsDurations()
    {
        BatchProgress progress({3000, 1000, 2000});
        progress.setDuration(0, 60);
        progress.setRunning(0, 50);
        // Row 1 weighs 1000 bytes at 60/3000 s a byte, row 2 2000: 20 s and 40 s.
        QCOMPARE(progress.fractionDone(), 30.0 / 120);
        progress.setDuration(1, 60);
        progress.setFinished(1);
        // 120 s over 4000 bytes now: row 2 weighs 60 s.
        QCOMPARE(progress.fractionDone(), 90.0 / 180);
        progress.setDuration(2, 0);
        QCOMPARE(progress.fractionDone(), 90.0 / 180);
    }

    // The costs learned from rows: without percentages over time, least
    // squares over the converted rows (all of it per second when their
    // lengths hardly differ); with them, the pace, and the fixed cost from
    // the short rows only. A failed row teaches nothing.
    void costsLearned()
    {
        const auto costsOf = [](const BatchProgress &progress) {
            const auto costs = progress.costs();
            return costs ? QStringLiteral("%1 + %2/s").arg(costs->perFile, 0, 'f', 2).arg(costs->perSecond, 0, 'f', 3)
                         : QStringLiteral("none");
        };
        {
            BatchProgress progress({1000, 1000, 1000, 1000});
            for (int row = 0; row < 4; ++row)
                progress.setDuration(row, row == 2 ? 100 : 10);
            QCOMPARE(costsOf(progress), QStringLiteral("none"));
            progress.setStartedAt(0, 0);
            progress.setFinishedAt(0, 2, true);
            QCOMPARE(costsOf(progress), QStringLiteral("0.00 + 0.200/s"));
            progress.setStartedAt(1, 2);
            progress.setFinishedAt(1, 4, true);
            QCOMPARE(costsOf(progress), QStringLiteral("0.00 + 0.200/s"));
            progress.setStartedAt(3, 4);
            progress.setFinishedAt(3, 50, false);
            progress.setStartedAt(2, 4);
            progress.setFinishedAt(2, 15, true);
            QCOMPARE(costsOf(progress), QStringLiteral("1.00 + 0.100/s"));
        }
        {
            // Two 300 s rows whose converters go at 0.09 s a second of
            // audio; their start-ups (1 s) stand for the fixed cost until a
            // 5 s row (0.8 s beyond its audio) has ended.
            BatchProgress progress({1000, 1000, 10, 10});
            for (int row = 0; row < 4; ++row)
                progress.setDuration(row, row < 2 ? 300 : 5);
            for (int row = 0; row < 2; ++row) {
                progress.setStartedAt(row, 0);
                for (int percent = 10; percent < 100; percent += 10)
                    progress.setRunning(row, percent, 1 + 0.27 * percent);
            }
            QCOMPARE(costsOf(progress), QStringLiteral("1.00 + 0.090/s"));
            // Its final report comes as it ends, and is not taken as pace.
            progress.setRunning(0, 99, 28.1);
            progress.setFinishedAt(0, 28.2, true);
            progress.setStartedAt(2, 28.2);
            progress.setFinishedAt(2, 28.2 + 0.8 + 0.45, true);
            QCOMPARE(costsOf(progress), QStringLiteral("0.80 + 0.090/s"));
        }
    }

    // The time left on a model of a real mixed run: WMA to OGG, --jobs 2 on
    // the 2-core machine, ten files of 300 s (five at 160 kbit/s, five at
    // 64) started first, as the largest are, then thirty of 5 s; each file's
    // length declared by its header from the start. Measured there: a 300 s
    // file took 27.7 s, a 5 s file 1.27 s, so 0.0896 s a second of audio
    // and 0.82 s a file; the converter reports its first progress 0.6 s
    // after its start and the tags take 0.2 s after its end. The front end
    // reads the percentages on a 1 s beat. At 20, 50 and 80 % the estimate
    // is within 15 % of the time really left; a plain rate (the time so far
    // stretched by the share done) was 40 to 54 % short on the real run,
    // the short files' fixed costs all still to come.
    void timeLeftOnMixedRun()
    {
        constexpr double perFile = 0.82;
        constexpr double perSecond = 0.0896;
        constexpr double startup = 0.6;
        constexpr int jobs = 2;
        struct Row {
            qint64 size;
            double seconds;
            double start = 0;
            double end = 0;
        };
        std::vector<Row> rows;
        for (int i = 0; i < 5; ++i)
            rows.push_back({6893468, 300});
        for (int i = 0; i < 5; ++i)
            rows.push_back({2586268, 300});
        for (int i = 0; i < 15; ++i)
            rows.push_back({115868, 5});
        for (int i = 0; i < 15; ++i)
            rows.push_back({45468, 5});
        // Two slots, each starting the next row as its last one ends.
        std::array<double, jobs> slotFree{};
        for (Row &row : rows) {
            double *slot = std::min_element(slotFree.begin(), slotFree.end());
            row.start = *slot;
            row.end = row.start + perFile + perSecond * row.seconds;
            *slot = row.end;
        }
        const double total = *std::max_element(slotFree.begin(), slotFree.end());
        const auto percentAt = [&](const Row &row, double t) {
            const double from = row.start + startup;
            const double to = row.end - (perFile - startup);
            return t <= from ? 0 : int(std::min(99.0, (t - from) / (to - from) * 100));
        };

        QList<qint64> sizes;
        for (const Row &row : rows)
            sizes << row.size;
        BatchProgress progress(sizes);
        for (int row = 0; row < int(rows.size()); ++row)
            progress.setDuration(row, rows[size_t(row)].seconds);
        std::vector<bool> started(rows.size()), finished(rows.size());
        QList<double> checks{0.2, 0.5, 0.8};
        QStringList seen;
        for (double t = 0; t < total && !checks.isEmpty(); t += 0.1) {
            const bool beat = std::fmod(t + 1e-9, 1.0) < 0.1 - 1e-9;
            for (size_t row = 0; row < rows.size(); ++row) {
                const Row &r = rows[row];
                if (!started[row] && r.start <= t) {
                    started[row] = true;
                    progress.setStartedAt(int(row), r.start);
                    progress.setRunning(int(row), -1, r.start);
                }
                if (started[row] && !finished[row] && r.end <= t) {
                    finished[row] = true;
                    // The converter's last report comes as it ends.
                    progress.setRunning(int(row), 99, r.end - (perFile - startup));
                    progress.setFinishedAt(int(row), r.end, true);
                } else if (started[row] && !finished[row] && beat) {
                    progress.setRunning(int(row), percentAt(r, t), t);
                }
            }
            if (!beat || progress.fractionDone() < checks.constFirst())
                continue;
            const double real = total - t;
            const std::optional<qint64> shown = progress.secondsLeft(t, jobs);
            QVERIFY(shown);
            seen << QStringLiteral("%1 %: %2 s shown, %3 s left").arg(checks.constFirst() * 100).arg(*shown).arg(real);
            QVERIFY2(std::abs(double(*shown) - real) <= 0.15 * real, qPrintable(seen.join(QStringLiteral("; "))));
            checks.removeFirst();
        }
        QVERIFY2(checks.isEmpty(), qPrintable(seen.join(QStringLiteral("; "))));
        qInfo("%s", qPrintable(seen.join(QStringLiteral("; "))));
    }

    // A status line wider than the terminal is cut, "..." at its end.
    void statusLineFitsWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("text");
        QTest::newRow("fits") << 16 << "[1/2] 3% | a.wma";
        QTest::newRow("cut") << 12 << "[1/2] 3% ...";
        QTest::newRow("narrow") << 2 << "[1";
    }

    void statusLineFitsWidth()
    {
        QFETCH(int, width);
        QFETCH(QString, text);
        QCOMPARE(fitToWidth(QStringLiteral("[1/2] 3% | a.wma"), width), text);
    }

    // N children run at once (the first N rows only end when all of them
    // have started) and row N+1 waits for a free slot; without --jobs N is
    // the number of logical cores.
    void jobsRunAtOnce_data()
    {
        QTest::addColumn<QStringList>("jobsArgs");
        QTest::addColumn<int>("jobs");
        QTest::newRow("-j 2") << QStringList{"-j", "2"} << 2;
        QTest::newRow("--jobs=3") << QStringList{"--jobs=3"} << 3;
        QTest::newRow("default") << QStringList() << std::clamp(QThread::idealThreadCount(), 1, 64);
    }

    void jobsRunAtOnce()
    {
        QFETCH(QStringList, jobsArgs);
        QFETCH(int, jobs);
        Workspace ws;
        const QString gate = ws.path(QStringLiteral("gate"));
        QStringList args = QStringList{"-t", "ogg", "-o", "out"} + jobsArgs;
        QStringList pidFiles;
        for (int i = 0; i <= jobs; ++i) {
            pidFiles << ws.path(QStringLiteral("%1.pid").arg(i));
            args << ws.script(QStringLiteral("r%1.wma").arg(i),
                              "out 10\npid " + pidFiles.last().toUtf8() + "\nwaitfor " + gate.toUtf8() + '\n');
        }
        QProcess tonkari;
        startTonkari(tonkari, programBesideFake(ws), args, ws.path(QString()));
        const auto cleanup = qScopeGuard([&] {
            tonkari.kill();
            tonkari.waitForFinished();
        });
        QVERIFY(waitForFiles(rootOf(ws), pidFiles.mid(0, jobs)));
        // The last row has no slot while the others wait.
        QVERIFY(!QFile::exists(pidFiles.last()));
        QVERIFY(QFile(gate).open(QIODevice::WriteOnly));
        const Run r = finishTonkari(tonkari);
        QCOMPARE_MESSAGES(r.err, QStringList(), jobs + 1, jobs + 1, 0);
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(lines(r.out).size(), jobs + 1);
        QCOMPARE(filesIn(ws.outDir()).size(), jobs + 1);
    }

    // Rows start in the order given and each reserves its name as it starts,
    // so running several at once, ending in another order, gives every file
    // the name and content it gets one at a time.
    void sameNamesAsOneAtATime()
    {
        struct Row {
            const char *input;
            QByteArray script;
        };
        // Failures keep names of their own, so no name they give back is
        // taken differently in the two runs.
        const QList<Row> rows{
            {"A/song.wma", "sleep 400\nout 11\n"}, {"B/song.wma", "out 12\n"},
            {"bad.wma", "sleep 100\nout 5\nexit 1\n"}, {"C/song.wma", "sleep 200\nout 13\n"},
            {"empty.wma", "out 0\n"}, {"D/song.wma", "sleep 50\nout 14\n"},
            {"crash.wma", "out 7\ncrash\n"}, {"E/song.wma", "out 15\n"},
        };
        const QHash<QString, qint64> expectedSizes{{"song.ogg", 11}, {"song-1.ogg", 12}, {"song-2.ogg", 13},
                                                   {"song-3.ogg", 14}, {"song-4.ogg", 15}};
#ifdef Q_OS_WIN
        // abort() on Windows is an exit with code 3.
        const QString crashReason = QStringLiteral("  the converter ended with code 3");
#else
        const QString crashReason = QStringLiteral("  the converter was stopped");
#endif
        QSet<QString> outOfOne;
        for (const char *jobs : {"1", "3"}) {
            Workspace ws;
            const auto cantConvert = [&ws](const char *name) {
                return QStringLiteral("tonkari: Can't convert \"%1\".").arg(ws.path(QString::fromUtf8(name)));
            };
            const QSet<QString> expectedErr{cantConvert("bad.wma"),   "  the converter ended with code 1",
                                            cantConvert("empty.wma"), "  the converter wrote nothing",
                                            cantConvert("crash.wma"), crashReason};
            QStringList args{"-t", "ogg", "-o", "out", "-j", jobs};
            for (const Row &row : rows) {
                ws.script(QString::fromUtf8(row.input), row.script);
                args << QString::fromUtf8(row.input);
            }
            const Run r = runTonkari(programBesideFake(ws), args, ws.path(QString()));
            QCOMPARE(r.exitCode, 1);
            QCOMPARE(sizesIn(ws.outDir()), expectedSizes);
            QStringList errLines = messageLines(r.err);
            QVERIFY2(summaryLine(5, 8, 3).match(errLines.takeLast()).hasMatch(), qPrintable(r.err));
            QCOMPARE(QSet<QString>(errLines.begin(), errLines.end()), expectedErr);
            QCOMPARE(errLines.size(), expectedErr.size());
            // The first listed of a name gets it, though it ends last.
            const QSet<QString> out = lineSet(r.out);
            QCOMPARE(lines(r.out).size(), expectedSizes.size());
            QVERIFY(out.contains(convertedLine(ws.path(QStringLiteral("A/song.wma")), ws.outDir() + "/song.ogg")));
            QSet<QString> relative;
            for (const QString &line : out)
                relative.insert(QString(line).remove(rootOf(ws)).remove(QDir::toNativeSeparators(rootOf(ws))));
            if (outOfOne.isEmpty())
                outOfOne = relative;
            else
                QCOMPARE(relative, outOfOne);
        }
    }

    // A stop signal stops every running child, removes every partial output,
    // starts nothing more and ends the program with 130.
    void stopSignalStopsAll_data()
    {
        QTest::addColumn<int>("stopSignal");
#ifdef Q_OS_UNIX
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGHUP") << SIGHUP;
#endif
    }

    void stopSignalStopsAll()
    {
#ifndef Q_OS_UNIX
        QSKIP("Windows has no stop signals; killing the program is covered by stoppedMidConversion");
#else
        QFETCH(int, stopSignal);
        Workspace ws;
        QStringList args{"-t", "ogg", "-o", "out", "-j", "3"};
        QStringList pidFiles;
        for (int i = 0; i < 3; ++i) {
            pidFiles << ws.path(QStringLiteral("%1.pid").arg(i));
            args << ws.hangScript(QStringLiteral("h%1.wma").arg(i), 50, pidFiles.last());
        }
        const QString laterPid = ws.path(QStringLiteral("later.pid"));
        args << ws.script(QStringLiteral("later.wma"), "pid " + laterPid.toUtf8() + "\nout 10\n");
        QProcess tonkari;
        startTonkari(tonkari, programBesideFake(ws), args, ws.path(QString()));
        const auto cleanup = qScopeGuard([&] {
            tonkari.kill();
            tonkari.waitForFinished();
        });
        QVERIFY(waitForFiles(rootOf(ws), pidFiles));
        std::vector<std::unique_ptr<ProcessWatch>> children;
        for (const QString &file : pidFiles) {
            QVERIFY(readPid(file) > 0);
            children.push_back(std::make_unique<ProcessWatch>(readPid(file)));
        }
        // Three outputs being made in the room, none at a name.
        QCOMPARE(roomFileSizes(ws.outDir()).size(), 3);
        QCOMPARE(filesIn(ws.outDir()), QStringList());

        QCOMPARE(sendSignal(tonkari.processId(), stopSignal), 0);
        const Run r = finishTonkari(tonkari, 20000);
        QCOMPARE(r.exitCode, 130);
        QCOMPARE_MESSAGES(r.err.chopped(qstrlen("tonkari: Interrupted.\n")), QStringList(), 0, 4, 0);
        QVERIFY(r.err.endsWith(QStringLiteral("\ntonkari: Interrupted.\n")));
        QCOMPARE(r.out, QString());
        for (const auto &child : children)
            QVERIFY(child->gone());
        QCOMPARE(filesIn(ws.outDir()), QStringList());
        QVERIFY(!QFile::exists(laterPid));
#endif
    }

    // A stop signal that arrives while a huge tag set (300,000 names) is
    // being written into the one row's output is answered then: the write
    // is abandoned, nothing is placed, the room goes, and the program says
    // "Interrupted." and ends with 130.
    void stopSignalWhileWritingTags()
    {
#ifndef Q_OS_UNIX
        QSKIP("Windows has no stop signals to send");
#else
        Workspace ws(true);
        const QString input = makeNamesWma(rootOf(ws), 300000);
        QVERIFY(!input.isEmpty());
        QVERIFY(QDir().mkpath(ws.path(QStringLiteral("tone"))));
        QVERIFY(!writeToneConverter(ws.path(QStringLiteral("tone/ffmpeg"))).isEmpty());
        QProcessEnvironment env = withoutDisplay();
        env.insert(QStringLiteral("PATH"), ws.path(QStringLiteral("tone:")) + env.value(QStringLiteral("PATH")));
        QProcess tonkari;
        startTonkari(tonkari, QStringLiteral(TONKARI_BIN), {"-t", "ogg", "-o", "out", input}, rootOf(ws), env);
        const auto cleanup = qScopeGuard([&] {
            tonkari.kill();
            tonkari.waitForFinished();
        });
        // The copy being written stands in the room beside the converted
        // file; its write takes seconds.
        QTRY_VERIFY_WITH_TIMEOUT(roomFileSizes(ws.outDir()).size() == 2, 60000);
        QCOMPARE(sendSignal(tonkari.processId(), SIGTERM), 0);
        const Run r = finishTonkari(tonkari, 20000);
        QCOMPARE(r.exitCode, 130);
        QVERIFY2(r.err.endsWith(QStringLiteral("\ntonkari: Interrupted.\n")), qPrintable(r.err));
        QCOMPARE(filesIn(ws.outDir()), QStringList());
        QCOMPARE(roomFileSizes(ws.outDir()), QList<qint64>());
#endif
    }

    // A stop signal that arrives while rows fail one after another without
    // any child (each tries every free name in vain) ends the batch there.
    void stopWhileRowsFail()
    {
#ifndef Q_OS_UNIX
        QSKIP("Windows has no stop signals to send");
#else
        Workspace ws;
        QVERIFY(takeNumberedNames(ws.outDir(), QStringLiteral("song"), QStringLiteral("ogg"), kMaxOutputSuffix));
        QStringList args{"-t", "ogg", "-o", "out", "-j", "2"};
        for (int i = 0; i < 20; ++i)
            args << ws.script(QStringLiteral("f%1/song.wma").arg(i), "out 10\n");
        args << ws.script(QStringLiteral("last.wma"), "out 10\n");
        Run r;
        QStringList errLines;
        stopAtFirstFailure(programBesideFake(ws), args, ws.path(QString()), SIGINT, &r, &errLines);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(r.exitCode, 130);
        QCOMPARE(errLines.last(), QStringLiteral("tonkari: Interrupted."));
        QVERIFY2(errLines.filter(QStringLiteral("Can't convert")).size() < 20, qPrintable(errLines.join(u'\n')));
        QVERIFY2(errLines.value(errLines.size() - 2).startsWith(QStringLiteral("Converted 0 of 21 files in ")),
                 qPrintable(errLines.join(u'\n')));
        QCOMPARE(r.out, QString());
        QVERIFY(!QFile::exists(ws.outDir() + QStringLiteral("/last.ogg")));
#endif
    }

    // A stop signal that arrives while a large library is being read, before
    // any batch or event loop, ends the reading there: "Interrupted." and
    // 130, nothing made.
    void stopWhileReadingInputs()
    {
#ifndef Q_OS_UNIX
        QSKIP("Windows has no stop signals to send");
#else
        Workspace ws;
        // Empty files, each said as it is read: reading them all takes far
        // longer than the signal does to arrive.
        constexpr int kFiles = 20000;
        for (int folder = 0; folder < kFiles / 500; ++folder) {
            const QString dir = ws.path(QStringLiteral("library/%1").arg(folder, 3, 10, QLatin1Char('0')));
            QVERIFY(QDir().mkpath(dir));
            for (int i = 0; i < 500; ++i)
                QVERIFY(QFile(dir + QStringLiteral("/%1.wma").arg(i, 3, 10, QLatin1Char('0'))).open(QIODevice::WriteOnly));
        }
        Run r;
        QStringList errLines;
        stopAtFirstFailure(programBesideFake(ws), {"-t", "ogg", "-o", "out", "library"}, ws.path(QString()), SIGTERM, &r, &errLines);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(r.exitCode, 130);
        QCOMPARE(errLines.last(), QStringLiteral("tonkari: Interrupted."));
        QVERIFY2(errLines.filter(QStringLiteral("Can't convert")).size() < kFiles, qPrintable(QString::number(errLines.size())));
        QCOMPARE(r.out, QString());
        QCOMPARE(filesIn(ws.outDir()), QStringList());
#endif
    }

    // No row can be written into a folder the program may not write: each
    // fails at once, without a child, the folder's reason is said once, and
    // with nothing converted that is the "nothing could start" status.
    void unwritableFolder()
    {
#ifndef Q_OS_UNIX
        QSKIP("a folder is made unwritable through POSIX modes; Windows keeps access rights in ACLs");
#else
        Workspace ws;
        const QString marks = ws.path(QStringLiteral("marks"));
        QVERIFY(QDir().mkpath(marks));
        QVERIFY(QFile::setPermissions(marks, QFileDevice::Permissions(0x7777)));
        QStringList rows;
        QSet<QString> expectedErr;
        for (int i = 0; i < 20; ++i) {
            rows << ws.script(QStringLiteral("r%1.wma").arg(i),
                              "pid " + marks.toUtf8() + "/r" + QByteArray::number(i) + "\nout 10\n");
            expectedErr << QStringLiteral("tonkari: Can't convert \"%1\".").arg(rows.last());
        }
        const QString program = programBesideFake(ws);
        const QStringList tonkariArgs = QStringList{"-t", "ogg", "-o", "out", "-j", "3"} + rows;
        Run r;
        if (runningAsRoot()) {
            // Permissions do not bind root: the program runs as nobody, in a
            // workspace nobody may read but not write.
            const auto readable = QFileDevice::Permissions(0x7755);
            for (const QString &dir : {rootOf(ws), ws.appDir(), ws.outDir()})
                QVERIFY(QFile::setPermissions(dir, readable));
            for (const QString &needed : {program, QStringLiteral(FAKE_CONVERTER)}) {
                if (!runTool(QStringLiteral("setpriv"), asNobody({"test", "-x", needed})))
                    QSKIP(qPrintable(QStringLiteral("user nobody cannot run %1").arg(needed)));
            }
            r = runTonkari(QStringLiteral("setpriv"), asNobody(QStringList{program} + tonkariArgs), ws.path(QString()));
        } else {
            QVERIFY(QFile::setPermissions(ws.outDir(), QFileDevice::Permissions(0x5555)));
            const auto writable =
                qScopeGuard([&] { QFile::setPermissions(ws.outDir(), QFileDevice::Permissions(0x7755)); });
            r = runTonkari(program, tonkariArgs, ws.path(QString()));
        }
        // Nothing could be written at all: as with bad arguments, status 2.
        QCOMPARE(r.exitCode, 2);
        QCOMPARE(r.out, QString());
        QStringList errLines = messageLines(r.err);
        QVERIFY2(summaryLine(0, 20, 20).match(errLines.takeLast()).hasMatch(), qPrintable(r.err));
        QCOMPARE(errLines.value(0), QStringLiteral("tonkari: Cannot write to %1: Permission denied").arg(ws.outDir()));
        QCOMPARE(QSet<QString>(errLines.begin() + 1, errLines.end()), expectedErr);
        QCOMPARE(errLines.size(), 21);
        QCOMPARE(filesIn(ws.outDir()), QStringList());
        QCOMPARE(filesIn(marks), QStringList());
#endif
    }

    // A newline or escape sequence in a name never reaches standard output
    // raw; the files keep their real names.
    void controlCharactersEscaped()
    {
#ifdef Q_OS_WIN
        QSKIP("Windows file names hold no control characters");
#endif
        Workspace ws;
        const QString newline = QStringLiteral("new\nline");
        const QString red = QStringLiteral("\x1b[31mred");
        ws.script(newline + ".wma", "out 10\n");
        ws.script(red + ".wma", "out 10\n");
        const Run r = runTonkari(programBesideFake(ws),
                                    {"-t", "ogg", "-o", "out", "-j", "1", newline + ".wma", red + ".wma"},
                                    ws.path(QString()));
        QCOMPARE_MESSAGES(r.err, QStringList(), 2, 2, 0);
        QCOMPARE(r.exitCode, 0);
        const QString root = ws.path(QString());
        const QString out = ws.outDir() + u'/';
        QCOMPARE(r.out.split(u'\n'), (QStringList{root + "new\\nline.wma -> " + out + "new\\nline.ogg",
                                                  root + "\\x1b[31mred.wma -> " + out + "\\x1b[31mred.ogg", QString()}));
        QCOMPARE(filesIn(ws.outDir()), (QStringList{red + ".ogg", newline + ".ogg"}));
    }

    // A run killed outright (SIGKILL, a power cut) leaves nothing at any
    // output name, only its room; the next run in that folder removes that
    // room, says nothing of it, and its --update converts every row at its
    // own name. A second program converting into the same folder meanwhile
    // keeps its room and finishes.
    void killedRunLeavesOnlyItsRoom()
    {
        Workspace ws;
        const QString program = programBesideFake(ws);
        const QString slow = ws.script(QStringLiteral("slow/song.wma"), "sleep 600000\nout 10\n");
        const QString held = ws.path(QStringLiteral("gate"));
        const QString other = ws.script(QStringLiteral("other/tune.wma"), "waitfor " + held.toUtf8() + "\nout 20\n");
        QProcess killed;
        startTonkari(killed, program, {"-t", "ogg", "-o", "out", slow}, ws.path(QString()));
        QTRY_COMPARE_WITH_TIMEOUT(roomFileSizes(ws.outDir()).size(), 1, 20000);
        QProcess running;
        startTonkari(running, program, {"-t", "ogg", "-o", "out", other}, ws.path(QString()));
        QTRY_COMPARE_WITH_TIMEOUT(roomFileSizes(ws.outDir()).size(), 2, 20000);
        killed.kill();
        QVERIFY(killed.waitForFinished(20000));
        QCOMPARE(filesIn(ws.outDir()), QStringList());

        ws.write(QStringLiteral("slow/song.wma"), "#fake\nout 10\n");
        const Run rerun = runTonkari(program, {"-u", "-t", "ogg", "-o", "out", slow}, ws.path(QString()));
        // Nothing is said of the room it removed: the summary alone.
        QCOMPARE(messageLines(rerun.err), QStringList{"Converted 1 of 1 files, 0 up to date, in 0:00."});
        QCOMPARE(rerun.out, convertedLine(slow, ws.outDir() + "/song.ogg") + u'\n');
        // The killed run's room is gone; the live one's is still there.
        const QStringList rooms = QDir(ws.outDir()).entryList({".tonkari-room-*"}, QDir::Dirs | QDir::Hidden);
        QCOMPARE(rooms.size(), 1);

        ws.write(QStringLiteral("gate"), "");
        const Run second = finishTonkari(running);
        QCOMPARE_MESSAGES(second.err, QStringList(), 1, 1, 0);
        QCOMPARE(filesIn(ws.outDir()), (QStringList{"song.ogg", "tune.ogg"}));
        QCOMPARE(QDir(ws.outDir()).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    // The folder given is the folder used: padded as a pasted path may be,
    // it is trimmed before it is made, as the window trims its box; and the
    // album folders a run makes that stay empty (every row failed) go.
    void outputFolderAsGiven()
    {
        Workspace ws;
        const QString good = ws.script(QStringLiteral("a.wma"), "out 10\n");
        const QString bad = ws.script(QStringLiteral("lib/Album/b.wma"), "exit 1\n");
        const Run r = runTonkari(programBesideFake(ws), {"-t", "ogg", "-o", "  " + ws.outDir() + "  ", good,
                                                            ws.path(QStringLiteral("lib"))},
                                    ws.path(QString()));
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(filesIn(ws.outDir()), QStringList{"a.ogg"});
        QCOMPARE(QDir(ws.outDir()).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        QCOMPARE(QDir(ws.path(QString())).entryList({"*out*"}, QDir::Dirs | QDir::Hidden), QStringList{"out"});
    }

    // Programs started at once into one folder never share a name: every
    // file is written whole, by exactly one child.
    void instancesShareFolder()
    {
        Workspace ws;
        QHash<QString, qint64> sizeOfInput;
        std::vector<std::unique_ptr<QProcess>> instances;
        QList<QStringList> argsOf;
        for (int i = 0; i < 4; ++i) {
            QStringList args{"-t", "ogg", "-o", "out"};
            for (int j = 0; j < 5; ++j) {
                const qint64 size = 100 + 10 * i + j;
                const QString input = ws.script(QStringLiteral("i%1f%2/song.wma").arg(i).arg(j),
                                                "sleep 30\nout " + QByteArray::number(size) + '\n');
                sizeOfInput.insert(QDir::toNativeSeparators(input), size);
                args << input;
            }
            argsOf << args;
        }
        const QString program = programBesideFake(ws);
        for (const QStringList &args : argsOf) {
            instances.push_back(std::make_unique<QProcess>());
            startTonkari(*instances.back(), program, args, ws.path(QString()));
        }
        QHash<QString, qint64> sizeOfOutput;
        for (const auto &instance : instances) {
            const Run r = finishTonkari(*instance);
            QCOMPARE_MESSAGES(r.err, QStringList(), 5, 5, 0);
            QCOMPARE(r.exitCode, 0);
            QCOMPARE(lines(r.out).size(), 5);
            for (const QString &line : lines(r.out)) {
                const QString input = line.section(QStringLiteral(" -> "), 0, 0);
                const QString output = line.section(QStringLiteral(" -> "), 1);
                QVERIFY2(sizeOfInput.contains(input), qPrintable(line));
                QVERIFY2(!sizeOfOutput.contains(output), qPrintable(line));
                sizeOfOutput.insert(output, sizeOfInput.value(input));
            }
        }
        QStringList expectedNames{"song.ogg"};
        for (int k = 1; k < 20; ++k)
            expectedNames << QStringLiteral("song-%1.ogg").arg(k);
        expectedNames.sort();
        QCOMPARE(filesIn(ws.outDir()), expectedNames);
        // Each output holds what the child of the input it was printed with wrote.
        const QHash<QString, qint64> sizes = sizesIn(ws.outDir());
        QCOMPARE(sizeOfOutput.size(), 20);
        for (auto it = sizeOfOutput.cbegin(); it != sizeOfOutput.cend(); ++it)
            QCOMPARE(sizes.value(QFileInfo(it.key()).fileName()), it.value());
    }

    // Two inputs of one name converted by the system's ffmpeg at once.
    void realConversions_data()
    {
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("codecOption");
        QTest::addColumn<QString>("codec");
        QTest::addColumn<bool>("unreadableTags");
        QTest::addColumn<QStringList>("err");
        QTest::newRow("to ogg") << "ogg" << "wma" << "wmav2" << "vorbis" << false << QStringList();
        QTest::newRow("to wma") << "wma" << "ogg" << "libvorbis" << "wmav2" << false << QStringList();
        // Inputs whose tags nothing can read still convert; the reason is said.
        // %1: the input's whole path.
        const QString notCopied = QStringLiteral("tonkari: Tags not copied: %1: the input's tags are damaged");
        QTest::newRow("unreadable tags") << "ogg" << "wma" << "wmav2" << "vorbis" << true
                                         << QStringList{notCopied, notCopied};
    }

    void realConversions()
    {
        QFETCH(QString, to);
        QFETCH(QString, from);
        QFETCH(QString, codecOption);
        QFETCH(QString, codec);
        QFETCH(bool, unreadableTags);
        QFETCH(QStringList, err);
        Workspace ws(true);
        const QString first = QStringLiteral("tone.") + from;
        const QString second = QStringLiteral("sub/tone.") + from;
        for (const QString &input : {first, second}) {
            if (unreadableTags)
                QVERIFY(makeWmaWithUnreadableTags(ws.path(input)));
            else
                QVERIFY(makeTone(ws.path(input), codecOption));
        }
        const Run r = runTonkari(QStringLiteral(TONKARI_BIN),
                                    {"-t", to, "-o", ws.outDir(), "-j", "2", first, second}, ws.path(QString()));
        // The two inputs' messages, in the order their rows end.
        QStringList said = messageLines(r.err);
        QVERIFY2(!said.isEmpty() && summaryLine(2, 2, 0).match(said.takeLast()).hasMatch(), qPrintable(r.err));
        QStringList expected;
        for (qsizetype i = 0; i < err.size(); ++i)
            expected << err.at(i).arg(ws.path(i == 0 ? first : second));
        QCOMPARE(QSet<QString>(said.begin(), said.end()), QSet<QString>(expected.begin(), expected.end()));
        QCOMPARE(said.size(), expected.size());
        QCOMPARE(r.exitCode, 0);
        const QStringList outputs{ws.outDir() + "/tone." + to, ws.outDir() + "/tone-1." + to};
        QCOMPARE(lineSet(r.out), (QSet<QString>{convertedLine(ws.path(first), outputs[0]),
                                                convertedLine(ws.path(second), outputs[1])}));
        QCOMPARE(lines(r.out).size(), 2);
        QCOMPARE(filesIn(ws.outDir()).size(), 2);
        for (const QString &output : outputs) {
            const AudioProbe probe = probeAudio(output);
            QCOMPARE(probe.codec, codec);
            QVERIFY2(probe.duration > 2.5 && probe.duration < 3.5, qPrintable(QString::number(probe.duration)));
        }
    }

    // Update mode names this program's outputs whose input is gone, in the
    // folders its batch went through, and removes nothing: a library of
    // files converted by the system's ffmpeg, then changed between two runs.
    void outputsWhoseInputIsGone_data()
    {
        QTest::addColumn<QStringList>("first");   // the first run's inputs
        QTest::addColumn<QStringList>("removed"); // inputs removed after it
        QTest::addColumn<QString>("moved");       // "lib" moved into this folder, when not empty
        QTest::addColumn<QString>("foreign");     // another tool's OGG (no record) put here below out
        QTest::addColumn<QStringList>("second");  // the second run's inputs
        QTest::addColumn<bool>("verbose");
        QTest::addColumn<int>("upToDate");        // rows of the second run
        QTest::addColumn<QStringList>("gone");    // below out

        const QStringList lib{"lib"};
        const QStringList given{"solo.wma", "duo.wma"};
        const QStringList duo{"duo.wma"};
        QTest::newRow("input removed, named") << lib << QStringList{"lib/A/two.wma"} << QString() << QString() << lib
                                              << true << 2 << QStringList{"lib/A/two.ogg"};
        QTest::newRow("input removed, counted") << lib << QStringList{"lib/B/three.wma"} << QString() << QString()
                                                << lib << false << 2 << QStringList{"lib/B/three.ogg"};
        QTest::newRow("two inputs removed") << lib << QStringList{"lib/A/one.wma", "lib/B/three.wma"} << QString()
                                            << QString() << lib << false << 1
                                            << QStringList{"lib/A/one.ogg", "lib/B/three.ogg"};
        QTest::newRow("library moved") << lib << QStringList() << "moved" << QString() << QStringList{"moved/lib"}
                                       << true << 3 << QStringList();
        QTest::newRow("another tool's file") << lib << QStringList() << QString() << "lib/A/other.ogg" << lib << true
                                             << 3 << QStringList();
        QTest::newRow("file given itself, removed")
            << given << QStringList{"solo.wma"} << QString() << QString() << duo << true << 1
            << QStringList{"solo.ogg"};
        // Where an input given itself was is known only from this run's
        // files: one left out of the run is not taken as gone.
        QTest::newRow("file given itself, not given again")
            << given << QStringList() << QString() << QString() << duo << true << 1 << QStringList();
    }

    void outputsWhoseInputIsGone()
    {
        QFETCH(QStringList, first);
        QFETCH(QStringList, removed);
        QFETCH(QString, moved);
        QFETCH(QString, foreign);
        QFETCH(QStringList, second);
        QFETCH(bool, verbose);
        QFETCH(int, upToDate);
        QFETCH(QStringList, gone);
        if (!ffmpegAvailable())
            QSKIP("the system's ffmpeg is needed");
        Workspace ws(true);
        const QString tone = ws.path(QStringLiteral("tone.wma"));
        QVERIFY(makeTone(tone, QStringLiteral("wmav2")));
        for (const char *input : {"lib/A/one.wma", "lib/A/two.wma", "lib/B/three.wma", "solo.wma", "duo.wma"}) {
            QVERIFY(QDir().mkpath(QFileInfo(ws.path(QLatin1String(input))).path()));
            QVERIFY(QFile::copy(tone, ws.path(QLatin1String(input))));
        }
        ws.write(QStringLiteral("lib/C/cover.jpg"), "not audio");
        const QStringList options{"-u", "-t", "ogg", "-o", ws.outDir(), "-j", "2"};
        const Run made = runTonkari(QStringLiteral(TONKARI_BIN), options + first, ws.path(QString()));
        QCOMPARE(made.exitCode, 0);
        const QStringList outputsBefore = filesBelow(ws.outDir());
        QCOMPARE(outputsBefore.size(), first.size() == 1 ? 3 : 2);

        for (const QString &input : removed)
            QVERIFY(QFile::remove(ws.path(input)));
        if (!moved.isEmpty()) {
            QVERIFY(QDir().mkpath(ws.path(moved)));
            QVERIFY(QDir().rename(ws.path(QStringLiteral("lib")), ws.path(moved + QStringLiteral("/lib"))));
        }
        if (!foreign.isEmpty())
            QVERIFY(makeTone(ws.outDir() + u'/' + foreign, QStringLiteral("libvorbis")));
        const QStringList say = verbose ? QStringList{"--verbose"} : QStringList();
        const Run r = runTonkari(QStringLiteral(TONKARI_BIN), options + say + second, ws.path(QString()));
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, QString());
        QStringList expected;
        if (verbose) {
            for (const QString &output : gone)
                expected << QStringLiteral("tonkari: its input is gone: ") + ws.outDir() + u'/' + output;
        }
        expected << QStringLiteral("Converted 0 of %1 files, %1 up to date, in 0:00.").arg(upToDate);
        const QString which = verbose ? QStringLiteral("named above") : QStringLiteral("--verbose names them");
        if (gone.size() == 1)
            expected << QStringLiteral("1 output whose input is gone was left as it is (%1).")
                            .arg(verbose ? which : QStringLiteral("--verbose names it"));
        else if (!gone.isEmpty())
            expected << QStringLiteral("%1 outputs whose input is gone were left as they are (%2).")
                            .arg(gone.size())
                            .arg(which);
        const QRegularExpression notUpToDate(QStringLiteral("^(?!tonkari: up to date: )"));
        const QStringList said = messageLines(r.err).filter(notUpToDate);
        QCOMPARE(said, expected);
        // Nothing was removed, nothing added.
        const QStringList outputsAfter = filesBelow(ws.outDir());
        QStringList expectedAfter = outputsBefore + (foreign.isEmpty() ? QStringList() : QStringList{foreign});
        expectedAfter.sort();
        QCOMPARE(outputsAfter, expectedAfter);
        // A folder walked that gives no output gets no output folder made by
        // the look.
        QVERIFY(!QFileInfo::exists(ws.outDir() + QStringLiteral("/lib/C")));
    }

    // A converter that exists but cannot be run ends the batch; with nothing
    // converted that is the "nothing could start" status.
    void converterCannotStart()
    {
        Workspace ws;
        const QString program = programBesideFake(ws);
        const QString converter = ws.appDir() + u'/' + converterFileName();
        QVERIFY(QFile::remove(converter));
        ws.write(QStringLiteral("app/") + converterFileName(), "not a program");
        QVERIFY(QFile::setPermissions(converter, QFile::ReadOwner | QFile::ExeOwner));
        ws.script(QStringLiteral("a.wma"), "out 10\n");
        ws.script(QStringLiteral("b.wma"), "out 10\n");
        const Run r =
            runTonkari(program, {"-t", "ogg", "-o", "out", "-j", "2", "a.wma", "b.wma"}, ws.path(QString()));
        QCOMPARE(r.exitCode, 2);
        QCOMPARE(r.out, QString());
        QStringList errLines = messageLines(r.err);
        QVERIFY2(summaryLine(0, 2, 2).match(errLines.takeLast()).hasMatch(), qPrintable(r.err));
        QCOMPARE(errLines.size(), 2);
        QVERIFY2(errLines.value(0).startsWith(QStringLiteral("tonkari: Cannot start the converter: ")), qPrintable(r.err));
        QVERIFY2(errLines.value(0).size() > int(qstrlen("tonkari: Cannot start the converter: ")), qPrintable(r.err));
        QCOMPARE(errLines.value(1), QStringLiteral("tonkari: Can't start convert process."));
        QCOMPARE(filesIn(ws.outDir()), QStringList());
    }

    // Killing the program mid-conversion takes its converter child with it;
    // asking it to stop also removes the partial output.
    void stoppedMidConversion_data()
    {
        QTest::addColumn<bool>("kill");
        QTest::newRow("killed") << true;
        QTest::newRow("terminated") << false;
    }

    void stoppedMidConversion()
    {
        QFETCH(bool, kill);
#ifdef Q_OS_WIN
        if (!kill)
            QSKIP("Windows has no stop signal: QProcess::terminate() posts WM_CLOSE, which the command-line mode has "
                  "no window to receive");
#endif
        Workspace ws;
        const QString pidFile = ws.path(QStringLiteral("child.pid"));
        ws.hangScript(QStringLiteral("long.wma"), 50, pidFile);
        QProcess tonkari;
        startTonkari(tonkari, programBesideFake(ws), {"--to", "ogg", "-o", "out", "long.wma"}, ws.path(QString()));
        QVERIFY(waitForFiles(rootOf(ws), {pidFile}));
        const qint64 pid = readPid(pidFile);
        QVERIFY(pid > 0);
        const ProcessWatch child(pid);

        if (kill)
            tonkari.kill();
        else
            tonkari.terminate();
        QVERIFY(tonkari.waitForFinished(10000));
        QVERIFY(child.gone());
        if (!kill) {
            QCOMPARE(tonkari.exitStatus(), QProcess::NormalExit);
            QCOMPARE(tonkari.exitCode(), 130);
            const QString err = QString::fromUtf8(tonkari.readAllStandardError());
            QVERIFY2(err.endsWith(QStringLiteral("\ntonkari: Interrupted.\n")), qPrintable(err));
            QCOMPARE_MESSAGES(err.chopped(qstrlen("tonkari: Interrupted.\n")), QStringList(), 0, 1, 0);
            QCOMPARE(filesIn(ws.outDir()), QStringList());
        }
    }

    // --quality reaches the converter as the encoder's setting for the
    // direction, just before the output; without it nothing is added, so
    // ffmpeg's own defaults hold.
    void qualityArguments_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("setting");
        QTest::newRow("ogg default") << QStringList{"-t", "ogg"} << QStringList();
        // A level is global_quality in steps of 118, as -q:a sets it, since
        // ffmpeg reads a negative -q:a as none.
        const auto level = [](const char *lambda) {
            return QStringList{"-flags:a", "+qscale", "-global_quality:a", QString::fromLatin1(lambda)};
        };
        QTest::newRow("ogg -q 6") << QStringList{"-t", "ogg", "-q", "6"} << level("708");
        QTest::newRow("ogg -q -1") << QStringList{"-t", "ogg", "-q", "-1"} << level("-118");
        QTest::newRow("ogg --quality=4.5") << QStringList{"-t", "ogg", "--quality=4.5"} << level("531");
        QTest::newRow("ogg 10") << QStringList{"-t", "ogg", "--quality", "10"} << level("1180");
        QTest::newRow("ogg lossless") << QStringList{"-t", "ogg", "-q", "Lossless"} << QStringList{"-c:a", "flac"};
        QTest::newRow("wma default") << QStringList{"-t", "wma"} << QStringList();
        QTest::newRow("wma 192") << QStringList{"-t", "wma", "-q", "192"} << QStringList{"-b:a", "192k"};
        QTest::newRow("wma 32k") << QStringList{"-t", "wma", "--quality", "32k"} << QStringList{"-b:a", "32k"};
    }

    void qualityArguments()
    {
        QFETCH(QStringList, args);
        QFETCH(QStringList, setting);
        Workspace ws;
        const QString argsFile = ws.path(QStringLiteral("args.txt"));
        ws.script(QStringLiteral("a.wma"), "args " + argsFile.toUtf8() + "\nout 10\n");
        const Run r = runTonkari(programBesideFake(ws), args + QStringList{"-o", "out", "a.wma"}, ws.path(QString()));
        QCOMPARE(r.exitCode, 0);
        QFile file(argsFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList given = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
        const qsizetype tags = given.indexOf(QStringLiteral("-map_metadata"));
        QVERIFY(tags > 0 && given.value(tags + 1) == QStringLiteral("-1"));
        QVERIFY(given.last().startsWith(QStringLiteral("file:")));
        // The output's format is said before it: "-f ogg" or "-f asf".
        QCOMPARE(given.value(given.size() - 3), QStringLiteral("-f"));
        QCOMPARE(given.mid(tags + 2, given.size() - tags - 5), setting);
    }

    // The real encoders follow the level: a higher one gives more kbit/s from
    // the same noise, and lossless gives FLAC in Ogg.
    void qualityMovesBitRate_data()
    {
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("fromCodec");
        QTest::addColumn<QString>("low");
        QTest::addColumn<QString>("high");
        QTest::addColumn<QString>("highCodec");
        // How many times low's bit rate high's is at least.
        QTest::addColumn<double>("factor");
        QTest::newRow("to ogg") << "ogg" << "wmav2" << "0" << "8" << "vorbis" << 1.5;
        // ffmpeg's -q:a -1 would be no level at all, so the default 3.
        QTest::newRow("to ogg, lowest level") << "ogg" << "wmav2" << "-1" << "0" << "vorbis" << 1.15;
        QTest::newRow("to wma") << "wma" << "libvorbis" << "48" << "160" << "wmav2" << 1.5;
        QTest::newRow("to ogg lossless") << "ogg" << "wmav2" << "2" << "lossless" << "flac" << 1.5;
    }

    void qualityMovesBitRate()
    {
        QFETCH(QString, to);
        QFETCH(QString, fromCodec);
        QFETCH(QString, low);
        QFETCH(QString, high);
        QFETCH(QString, highCodec);
        QFETCH(double, factor);
        Workspace ws(true);
        const QString input = ws.path(QStringLiteral("noise.") + (to == QStringLiteral("ogg") ? "wma" : "ogg"));
        QVERIFY(makeMedia(input, {"-f", "lavfi", "-i", "anoisesrc=d=4:c=pink:r=44100:a=0.3", "-ac", "2", "-c:a",
                                  fromCodec}));
        QHash<QString, double> kbps;
        for (const QString &level : {low, high}) {
            const QString folder = ws.path(QStringLiteral("q") + level);
            const Run r = runTonkari(QStringLiteral(TONKARI_BIN), {"-t", to, "-q", level, "-o", folder, input},
                                        ws.path(QString()));
            QCOMPARE(r.exitCode, 0);
            const QString output = folder + QStringLiteral("/noise.") + to;
            const AudioProbe probe = probeAudio(output);
            QCOMPARE(probe.codec, level == high ? highCodec : QString(to == QStringLiteral("ogg") ? "vorbis" : "wmav2"));
            QVERIFY(probe.duration > 3.5);
            kbps.insert(level, QFileInfo(output).size() * 8 / probe.duration / 1000);
        }
        QVERIFY2(kbps.value(high) > kbps.value(low) * factor,
                 qPrintable(QStringLiteral("%1 kbit/s at %2, %3 at %4").arg(kbps.value(low)).arg(low)
                                .arg(kbps.value(high)).arg(high)));
    }

    // Before any converter runs, a file's first bytes name what is wrong with
    // it, and a folder without the direction's files but with the other
    // type's says which --to it wants; every message names the whole path.
    void reasonsFromFirstBytes()
    {
        Workspace ws;
        ws.write(QStringLiteral("empty.wma"), QByteArray());
        ws.write(QStringLiteral("a/song.wma"), QByteArray("OggS\0\x02", 6) + QByteArray(60, '\0'));
        ws.write(QStringLiteral("cover.wma"), QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(60, '\0'));
        ws.write(QStringLiteral("Bjork/1.ogg"), QByteArray("OggS", 4));
        ws.write(QStringLiteral("Bjork/CD2/2.ogg"), QByteArray("OggS", 4));
        ws.script(QStringLiteral("b/song.wma"), "out 10\n");
        const Run r = runTonkari(programBesideFake(ws),
                                    {"--to", "ogg", "-o", "out", "empty.wma", "a/song.wma", "cover.wma", "Bjork",
                                     "b/song.wma"},
                                    ws.path(QString()));
        QCOMPARE(r.exitCode, 1);
        const QString root = rootOf(ws);
        QCOMPARE_MESSAGES(r.err,
                          (QStringList{"tonkari: Can't convert \"" + root + "/empty.wma\".", "  the file is empty",
                                       "tonkari: Can't convert \"" + root + "/a/song.wma\".",
                                       "  this is an OGG file, not WMA",
                                       "tonkari: Can't convert \"" + root + "/cover.wma\".", "  not an audio file",
                                       "tonkari: No WMA files in " + root + "/Bjork (it holds 2 OGG files: use --to wma)"}),
                          1, 5, 4);
        QCOMPARE(lines(r.out), QStringList{convertedLine(ws.path("b/song.wma"), ws.outDir() + "/song.ogg")});
    }

    // A missing output folder is made with its parents, as mkdir -p makes
    // it, and said; the success lines name it whole.
    void outputFolderMade()
    {
        Workspace ws;
        ws.script(QStringLiteral("a.wma"), "out 10\n");
        QVERIFY(QDir(ws.outDir()).removeRecursively());
        const Run r = runTonkari(programBesideFake(ws), {"-t", "ogg", "-o", "out/new/deep/", "a.wma"},
                                    ws.path(QString()));
        QCOMPARE(r.exitCode, 0);
        const QString made = ws.outDir() + QStringLiteral("/new/deep");
        QCOMPARE_MESSAGES(r.err, QStringList{"tonkari: made the output folder " + made}, 1, 1, 0);
        QCOMPARE(lines(r.out), QStringList{convertedLine(ws.path("a.wma"), made + "/a.ogg")});
    }

    // Files given without any option, as a file manager's "Open With" gives
    // them, ask for the window, never for a conversion.
    void filesAloneOpenTheWindow()
    {
#ifndef Q_OS_UNIX
        QSKIP("a missing display is an X11 or Wayland matter; Windows always has its desktop");
#endif
        Workspace ws;
        ws.script(QStringLiteral("a.wma"), "out 10\n");
        const Run r = runTonkari(programBesideFake(ws), {"a.wma"}, ws.path(QString()));
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.startsWith(QStringLiteral("tonkari: no graphical display")), qPrintable(r.err));
        QVERIFY(filesIn(ws.outDir()).isEmpty());
    }

    // A terminal's Ctrl+C goes to its whole foreground process group. The
    // converters are in groups of their own, so only Tonkari gets it and
    // ends them itself: never a stopped file counted as failed, every time.
    void interruptToForegroundGroup()
    {
#ifndef Q_OS_UNIX
        QSKIP("process groups and SIGINT are POSIX");
#else
        Workspace ws;
        for (int round = 0; round < 12; ++round) {
            QStringList args{"-t", "ogg", "-o", "out", "-j", "3"};
            QStringList pidFiles;
            for (int i = 0; i < 3; ++i) {
                pidFiles << ws.path(QStringLiteral("%1-%2.pid").arg(round).arg(i));
                args << ws.hangScript(QStringLiteral("r%1/h%2.wma").arg(round).arg(i), 50, pidFiles.last());
            }
            args << ws.script(QStringLiteral("r%1/later.wma").arg(round), "out 10\n");
            QProcess tonkari;
            // A group of its own, led by tonkari, as a shell's job is.
            tonkari.setChildProcessModifier([] { ::setpgid(0, 0); });
            startTonkari(tonkari, programBesideFake(ws), args, ws.path(QString()));
            const auto cleanup = qScopeGuard([&] {
                tonkari.kill();
                tonkari.waitForFinished();
            });
            QVERIFY(waitForFiles(rootOf(ws), pidFiles));
            for (const QString &file : pidFiles)
                QVERIFY(::getpgid(pid_t(readPid(file))) != pid_t(tonkari.processId()));
            QCOMPARE(::kill(-pid_t(tonkari.processId()), SIGINT), 0);
            const Run r = finishTonkari(tonkari, 20000);
            QCOMPARE(r.exitCode, 130);
            QVERIFY2(!r.err.contains(QStringLiteral("Can't convert")), qPrintable(r.err));
            QCOMPARE_MESSAGES(r.err.chopped(qstrlen("tonkari: Interrupted.\n")), QStringList(), 0, 4, 0);
            QCOMPARE(r.out, QString());
            QCOMPARE(filesIn(ws.outDir()), QStringList());
        }
#endif
    }

    // At 40 columns, with a long CJK name in the batch, the status line is
    // cut by the columns the terminal gives each character: through many
    // redraws it never wraps, so it stays on one line.
    void statusLineNarrowTerminal()
    {
#ifndef Q_OS_UNIX
        QSKIP("a pseudo-terminal is made with POSIX calls");
#else
        Workspace ws;
        QByteArray progress = "print Input #0, asf, from 'x':\\n  Duration: 00:00:10.00, start: 0.000000\\n\n";
        for (int second = 1; second <= 10; ++second)
            progress += QStringLiteral("print size=  %1kB time=00:00:%2.00 bitrate= 1kbits/s\\r\nsleep 60\n")
                            .arg(second * 10)
                            .arg(second, 2, 10, QLatin1Char('0'))
                            .toUtf8();
        progress += "out 10\n";
        QStringList args{"-t", "ogg", "-o", "out", "-j", "2"};
        for (int i = 0; i < 6; ++i)
            args << ws.script(QStringLiteral("日本語のアルバム/%1 とても長い曲の名前です、本当に長い.wma").arg(i), progress);
        PseudoTerminal terminal(40);
        QVERIFY(terminal.isOpen());
        QProcess tonkari;
        terminal.start(tonkari, programBesideFake(ws), args, ws.path(QString()));
        const auto cleanup = qScopeGuard([&] {
            tonkari.kill();
            tonkari.waitForFinished();
        });
        QVERIFY(terminal.readUntil([&] { return terminal.screen.contains("Converted"); }));
        terminal.readUntil([] { return false; });
        QCOMPARE(finishTonkari(tonkari).exitCode, 0);
        // What a 40-column terminal does with the bytes: a line that reaches
        // past its last column wraps onto the next.
        const QString text = terminal.text();
        int column = 0;
        int wraps = 0;
        int redraws = 0;
        bool cjkShown = false;
        for (const QString &piece : text.split(u'\r')) {
            QString rest = piece;
            if (rest.startsWith(QStringLiteral("\x1b[K")))
                rest = rest.mid(3);
            column = 0;
            for (const QString &line : rest.split(u'\n')) {
                column += displayColumns(line);
                if (column > 39)
                    ++wraps;
                column = 0;
            }
            if (rest.startsWith(u'['))
                ++redraws;
            cjkShown = cjkShown || rest.contains(QStringLiteral("とても"));
        }
        QVERIFY2(wraps == 0, qPrintable(text.toHtmlEscaped()));
        QVERIFY2(redraws >= 10, qPrintable(QString::number(redraws)));
        QVERIFY(cjkShown);
        QVERIFY2(QRegularExpression(QStringLiteral("\r\x1b\\[KConverted 6 of 6 files in 0:\\d\\d\\.\r\n$"))
                     .match(text)
                     .hasMatch(),
                 qPrintable(text.toHtmlEscaped()));
#endif
    }

    // Display columns: wide characters take two, combining marks none, and a
    // cut never leaves a character half shown or splits off its marks.
    void displayColumnsCut_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("columns");
        QTest::addColumn<QString>("cut");
        QTest::newRow("ascii") << "abcdef" << 5 << 6 << "ab...";
        QTest::newRow("cjk") << "日本語の歌" << 8 << 10 << "日本...";
        QTest::newRow("cjk odd width") << "日本語の歌" << 9 << 10 << "日本語...";
        QTest::newRow("combining") << "e\u0301e\u0301e\u0301e\u0301" << 3 << 4 << "e\u0301e\u0301e\u0301";
        QTest::newRow("combining kept") << "e\u0301e\u0301e\u0301e\u0301" << 5 << 4 << "e\u0301e\u0301e\u0301e\u0301";
        QTest::newRow("emoji") << "\U0001F3B5ab" << 4 << 4 << "\U0001F3B5ab";
        QTest::newRow("hangul") << "노래노래" << 7 << 8 << "노래...";
        QTest::newRow("full-width") << "ＡＢＣ" << 2 << 6 << "Ａ";
    }

    void displayColumnsCut()
    {
        QFETCH(QString, text);
        QFETCH(int, width);
        QFETCH(int, columns);
        QFETCH(QString, cut);
        QCOMPARE(displayColumns(text), columns);
        QCOMPARE(fitToWidth(text, width), cut);
        QVERIFY(displayColumns(fitToWidth(text, width)) <= width);
    }
};

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
