// The command-line mode, run as a separate program the way a script runs it.
#include "ffmpegtools.h"
#include "processwatch.h"
#include "tagtools.h"
#include "testsupport.h"

#include <QDeadlineTimer>
#include <QFileSystemWatcher>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QThread>

#include <algorithm>
#include <csignal>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

struct Result {
    int exitCode = -1;
    QString out;
    QString err;
};

const QString usageLine = QStringLiteral("Usage: tonkari --to ogg|wma --output DIR [--jobs N] FILE...");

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
Result finishTonkari(QProcess &process, int timeoutMs = 60000)
{
    Result result;
    if (!process.waitForFinished(timeoutMs) || process.exitStatus() != QProcess::NormalExit) {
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

Result runTonkari(const QString &program, const QStringList &args, const QString &dir,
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
        QStringList all = lines(err);                                                                        \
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
        QTest::newRow("only missing files") << QStringList{"-t", "ogg", "-o", "out", "gone.wma"}
                                            << "No such file: gone.wma";
        QTest::newRow("no folder") << QStringList{"-t", "ogg", "a.wma"} << "Please select a output folder.";
        QTest::newRow("missing folder") << QStringList{"--to", "ogg", "--output", "nowhere", "a.wma"}
                                        << "Directory \"nowhere\" don't exists.";
        QTest::newRow("no converter") << QStringList{"--to", "ogg", "--output", "out", "a.wma"}
                                      << "Deocder files missed, software need re-install.";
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
        const Result r = runTonkari(program, args, ws.path(QString()), env);
        QCOMPARE(r.exitCode, 2);
        QCOMPARE(r.out, QString());
        const QStringList errLines = lines(r.err);
        QCOMPARE(errLines.value(0), reason);
        QCOMPARE(errLines.last(), usageLine);
        QVERIFY(filesIn(ws.outDir()).isEmpty());
    }

    void helpAndVersion()
    {
        Result r = runTonkari(QStringLiteral(TONKARI_BIN), {QStringLiteral("--help")}, QDir::tempPath());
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
        const Result r = runTonkari(programBesideFake(ws),
                                    {"--to", "ogg", "--output", "out", "A/song.wma", "bad.wma", "missing.wma",
                                     "B/song.wma", a},
                                    ws.path(QString()));
        QCOMPARE(r.exitCode, 1);
        // Rows run at once end in any order; each line names its own output.
        QCOMPARE(lineSet(r.out), (QSet<QString>{convertedLine(a, "out/song.ogg"), convertedLine(b, "out/song-1.ogg")}));
        QCOMPARE(lines(r.out).size(), 2);
        // Standard error is no terminal here: messages only, no status lines;
        // a failure's reason follows it, and a summary ends the batch.
        QCOMPARE_MESSAGES(r.err,
                          (QStringList{"No such file: missing.wma", "Can't convert \"bad.wma\".",
                                       "  the converter ended with code 1"}),
                          2, 4, 2);
        QCOMPARE(filesIn(ws.outDir()), (QStringList{"song-1.ogg", "song.ogg"}));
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
        const Result r = finishTonkari(tonkari);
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
        const QSet<QString> expectedErr{"Can't convert \"bad.wma\".",   "  the converter ended with code 1",
                                        "Can't convert \"empty.wma\".", "  the converter wrote nothing",
                                        "Can't convert \"crash.wma\".", "  the converter was stopped"};
        QSet<QString> outOfOne;
        for (const char *jobs : {"1", "3"}) {
            Workspace ws;
            QStringList args{"-t", "ogg", "-o", "out", "-j", jobs};
            for (const Row &row : rows) {
                ws.script(QString::fromUtf8(row.input), row.script);
                args << QString::fromUtf8(row.input);
            }
            const Result r = runTonkari(programBesideFake(ws), args, ws.path(QString()));
            QCOMPARE(r.exitCode, 1);
            QCOMPARE(sizesIn(ws.outDir()), expectedSizes);
            QStringList errLines = lines(r.err);
            QVERIFY2(summaryLine(5, 8, 3).match(errLines.takeLast()).hasMatch(), qPrintable(r.err));
            QCOMPARE(QSet<QString>(errLines.begin(), errLines.end()), expectedErr);
            QCOMPARE(errLines.size(), expectedErr.size());
            // The first listed of a name gets it, though it ends last.
            const QSet<QString> out = lineSet(r.out);
            QCOMPARE(lines(r.out).size(), expectedSizes.size());
            QVERIFY(out.contains(convertedLine(ws.path(QStringLiteral("A/song.wma")), "out/song.ogg")));
            QSet<QString> relative;
            for (const QString &line : out)
                relative.insert(line.mid(rootOf(ws).size()));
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
        QCOMPARE(filesIn(ws.outDir()), (QStringList{"h0.ogg", "h1.ogg", "h2.ogg"}));

        QCOMPARE(sendSignal(tonkari.processId(), stopSignal), 0);
        const Result r = finishTonkari(tonkari, 20000);
        QCOMPARE(r.exitCode, 130);
        QCOMPARE_MESSAGES(r.err.chopped(qstrlen("Interrupted.\n")), QStringList(), 0, 4, 0);
        QVERIFY(r.err.endsWith(QStringLiteral("\nInterrupted.\n")));
        QCOMPARE(r.out, QString());
        for (const auto &child : children)
            QVERIFY(child->gone());
        QCOMPARE(filesIn(ws.outDir()), QStringList());
        QVERIFY(!QFile::exists(laterPid));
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
        QProcess tonkari;
        startTonkari(tonkari, programBesideFake(ws), args, ws.path(QString()));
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
        QCOMPARE(sendSignal(tonkari.processId(), SIGINT), 0);
        const Result r = finishTonkari(tonkari, 30000);
        QCOMPARE(r.exitCode, 130);
        const QStringList errLines = lines(QString::fromUtf8(err) + r.err);
        QCOMPARE(errLines.last(), QStringLiteral("Interrupted."));
        QVERIFY2(errLines.count(QStringLiteral("Can't convert \"song.wma\".")) < 20, qPrintable(errLines.join(u'\n')));
        QVERIFY2(errLines.value(errLines.size() - 2).startsWith(QStringLiteral("Converted 0 of 21 files in ")),
                 qPrintable(errLines.join(u'\n')));
        QCOMPARE(r.out, QString());
        QVERIFY(!QFile::exists(ws.outDir() + QStringLiteral("/last.ogg")));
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
            expectedErr << QStringLiteral("Can't convert \"r%1.wma\".").arg(i);
        }
        const QString program = programBesideFake(ws);
        const QStringList tonkariArgs = QStringList{"-t", "ogg", "-o", "out", "-j", "3"} + rows;
        Result r;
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
        QStringList errLines = lines(r.err);
        QVERIFY2(summaryLine(0, 20, 20).match(errLines.takeLast()).hasMatch(), qPrintable(r.err));
        QCOMPARE(errLines.value(0), QStringLiteral("Cannot write to out: Permission denied"));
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
        const Result r = runTonkari(programBesideFake(ws),
                                    {"-t", "ogg", "-o", "out", "-j", "1", newline + ".wma", red + ".wma"},
                                    ws.path(QString()));
        QCOMPARE_MESSAGES(r.err, QStringList(), 2, 2, 0);
        QCOMPARE(r.exitCode, 0);
        const QString root = ws.path(QString());
        QCOMPARE(r.out.split(u'\n'), (QStringList{root + "new\\nline.wma -> out/new\\nline.ogg",
                                                  root + "\\x1b[31mred.wma -> out/\\x1b[31mred.ogg", QString()}));
        QCOMPARE(filesIn(ws.outDir()), (QStringList{red + ".ogg", newline + ".ogg"}));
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
            const Result r = finishTonkari(*instance);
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
        const QString notCopied = QStringLiteral("Tags not copied: tone.wma: the input's tags are damaged");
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
        const Result r = runTonkari(QStringLiteral(TONKARI_BIN),
                                    {"-t", to, "-o", ws.outDir(), "-j", "2", first, second}, ws.path(QString()));
        QCOMPARE_MESSAGES(r.err, err, 2, 2, 0);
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
        const Result r =
            runTonkari(program, {"-t", "ogg", "-o", "out", "-j", "2", "a.wma", "b.wma"}, ws.path(QString()));
        QCOMPARE(r.exitCode, 2);
        QCOMPARE(r.out, QString());
        QStringList errLines = lines(r.err);
        QVERIFY2(summaryLine(0, 2, 2).match(errLines.takeLast()).hasMatch(), qPrintable(r.err));
        QCOMPARE(errLines.size(), 2);
        QVERIFY2(errLines.value(0).startsWith(QStringLiteral("Cannot start the converter: ")), qPrintable(r.err));
        QVERIFY2(errLines.value(0).size() > int(qstrlen("Cannot start the converter: ")), qPrintable(r.err));
        QCOMPARE(errLines.value(1), QStringLiteral("Can't start convert process."));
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
            QVERIFY2(err.endsWith(QStringLiteral("\nInterrupted.\n")), qPrintable(err));
            QCOMPARE_MESSAGES(err.chopped(qstrlen("Interrupted.\n")), QStringList(), 0, 1, 0);
            QCOMPARE(filesIn(ws.outDir()), QStringList());
        }
    }
};

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
