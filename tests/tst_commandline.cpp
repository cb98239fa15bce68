// The command-line mode, run as a separate program the way a script runs it.
#include "ffmpegtools.h"
#include "testsupport.h"

#include <QFileSystemWatcher>
#include <QProcess>
#include <QScopeGuard>

#include <csignal>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

struct Result {
    int exitCode = -1;
    QString out;
    QString err;
};

QProcessEnvironment withoutDisplay()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    return env;
}

Result runTonkari(const QString &program, const QStringList &args, const QString &dir,
                  const QProcessEnvironment &env = withoutDisplay())
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(dir);
    process.start(program, args);
    Result result;
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.exitCode = process.exitCode();
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// A copy of the program beside the fake converter, so it takes that as ffmpeg.
QString programBesideFake(const Workspace &ws)
{
    const QString copy = ws.appDir() + QStringLiteral("/tonkari");
    if (!QFile::exists(copy))
        QFile::copy(QStringLiteral(TONKARI_BIN), copy);
    return copy;
}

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
            QFile::remove(ws.appDir() + QStringLiteral("/ffmpeg"));
            env.insert(QStringLiteral("PATH"), ws.path(QStringLiteral("nothing")));
        }
        const Result r = runTonkari(program, args, ws.path(QString()), env);
        QCOMPARE(r.exitCode, 2);
        QCOMPARE(r.out, QString());
        const QStringList lines = r.err.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.value(0), reason);
        QCOMPARE(lines.last(), QStringLiteral("Usage: tonkari --to ogg|wma --output DIR FILE..."));
        QVERIFY(filesIn(ws.outDir()).isEmpty());
    }

    void helpAndVersion()
    {
        Result r = runTonkari(QStringLiteral(TONKARI_BIN), {QStringLiteral("--help")}, QDir::tempPath());
        QCOMPARE(r.exitCode, 0);
        QVERIFY(r.out.startsWith(QStringLiteral("Usage: tonkari --to ogg|wma --output DIR FILE...\n")));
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
        QCOMPARE(r.out.split(u'\n', Qt::SkipEmptyParts),
                 (QStringList{a + " -> out/song.ogg", b + " -> out/song-1.ogg"}));
        // Standard error is no terminal here: messages only, no status lines.
        QCOMPARE(r.err.split(u'\n', Qt::SkipEmptyParts),
                 (QStringList{"No such file: missing.wma", "Can't convert \"bad.wma\"."}));
        QCOMPARE(filesIn(ws.outDir()), (QStringList{"song-1.ogg", "song.ogg"}));
    }

    void realConversions_data()
    {
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("codecOption");
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("err");
        QTest::newRow("to ogg") << "ogg" << "tone.wma" << "wmav2" << QStringList() << "tone.ogg" << "";
        QTest::newRow("to wma") << "wma" << "tone.ogg" << "libvorbis" << QStringList() << "tone.wma" << "";
        // ffmpeg 5.1 writes a tag block nothing can read when a value reaches
        // 32,767 characters; the audio still converts.
        QTest::newRow("unreadable tags") << "ogg" << "long.wma" << "wmav2"
                                         << QStringList{"-metadata", "comment=" + QString(40000, u'x')}
                                         << "long.ogg" << "Tags not copied: long.wma\n";
    }

    void realConversions()
    {
        QFETCH(QString, to);
        QFETCH(QString, input);
        QFETCH(QString, codecOption);
        QFETCH(QStringList, extra);
        QFETCH(QString, output);
        QFETCH(QString, err);
        Workspace ws(true);
        QVERIFY(makeTone(ws.path(input), codecOption, extra));
        const Result r = runTonkari(QStringLiteral(TONKARI_BIN), {"-t", to, "-o", ws.outDir(), input},
                                    ws.path(QString()));
        QCOMPARE(r.err, err);
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, ws.path(input) + " -> " + ws.outDir() + u'/' + output + u'\n');
        QVERIFY(QFileInfo(ws.outDir() + u'/' + output).size() > 1000);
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
        Workspace ws;
        const QString pidFile = ws.path(QStringLiteral("child.pid"));
        ws.script(QStringLiteral("long.wma"), "out 50\npid " + pidFile.toUtf8() + "\nhang\n");
        QFileSystemWatcher watcher({ws.path(QString())});
        QSignalSpy changed(&watcher, &QFileSystemWatcher::directoryChanged);
        QProcess tonkari;
        tonkari.setProcessEnvironment(withoutDisplay());
        tonkari.setWorkingDirectory(ws.path(QString()));
        tonkari.start(programBesideFake(ws), {"--to", "ogg", "-o", "out", "long.wma"});
        while (!QFile::exists(pidFile))
            QVERIFY(changed.wait(20000));
        QFile file(pidFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const pid_t child = pid_t(file.readAll().trimmed().toInt());
        QVERIFY(child > 0);
        const int pidfd = int(syscall(SYS_pidfd_open, child, 0));
        // A failing run must not leave the hanging child behind.
        const auto reap = qScopeGuard([pidfd] {
            if (pidfd >= 0) {
                syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
                close(pidfd);
            }
        });

        if (kill)
            tonkari.kill();
        else
            tonkari.terminate();
        QVERIFY(tonkari.waitForFinished(10000));
        if (pidfd >= 0) {
            pollfd gone{pidfd, POLLIN, 0};
            QCOMPARE(poll(&gone, 1, 1000), 1);
        } else {
            QCOMPARE(errno, ESRCH);
        }
        if (!kill) {
            QCOMPARE(tonkari.exitStatus(), QProcess::NormalExit);
            QCOMPARE(tonkari.exitCode(), 130);
            QCOMPARE(tonkari.readAllStandardError(), QByteArray("Interrupted.\n"));
            QCOMPARE(filesIn(ws.outDir()), QStringList());
        }
    }
};

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
