#include "converterprocess.h"
#include "processwatch.h"
#include "testsupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <optional>

class TestConverterProcess : public QObject
{
    Q_OBJECT

    // Runs the fake converter on a script and waits, bounded, for its one
    // result.
    std::optional<ProcessResult> runToEnd(ConverterProcess &process, const Workspace &ws, const QByteArray &lines)
    {
        const QString input = ws.script(QStringLiteral("in.wma"), lines);
        QSignalSpy done(&process, &ConverterProcess::done);
        process.start(QStringLiteral(FAKE_CONVERTER), {QStringLiteral("-i"), input, ws.path(QStringLiteral("o.ogg"))});
        if (!done.wait(10000))
            return std::nullopt;
        QCoreApplication::processEvents();
        if (done.size() != 1)
            return std::nullopt;
        return done.first().first().value<ProcessResult>();
    }

private slots:
    void nothingWaitingReturnsAtOnce()
    {
        Workspace ws;
        ConverterProcess process;
        const QString pidFile = ws.path(QStringLiteral("pid"));
        QSignalSpy done(&process, &ConverterProcess::done);
        process.start(QStringLiteral(FAKE_CONVERTER),
                      {QStringLiteral("-i"), ws.hangScript(QStringLiteral("in.wma"), 0, pidFile),
                       ws.path(QStringLiteral("o.ogg"))});
        QVERIFY(process.isRunning());
        QVERIFY(!process.takeEndIfEnded());
        QTRY_VERIFY_WITH_TIMEOUT(readPid(pidFile) > 0, 10000);
        const qint64 pid = readPid(pidFile);
        // A kill returns at once and reports nothing; the child is reaped
        // in the background.
        process.kill();
        QVERIFY(!process.isRunning());
        QTRY_VERIFY_WITH_TIMEOUT(processGone(pid), 10000);
        QCOMPARE(done.size(), 0);
    }

    // Every byte the child writes reaches the observer, in order, the last
    // of them before its end is delivered.
    void observerSeesEverything()
    {
        Workspace ws;
        ConverterProcess process;
        QByteArray seen;
        process.setOutputObserver([&seen](QByteArrayView bytes) { seen += bytes.toByteArray(); });
        QVERIFY(runToEnd(process, ws, "fill 5000\nprint tail\n").has_value());
        QCOMPARE(seen, QByteArray(5000, 'a') + "tail");
    }

    void exitJudgement_data()
    {
        QTest::addColumn<QByteArray>("lines");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("exit 0") << QByteArray("exit 0\n") << int(ProcessResult::Outcome::Success) << 0;
        QTest::newRow("exit 1") << QByteArray("exit 1\n") << int(ProcessResult::Outcome::FinishedWithError) << 1;
#ifdef Q_OS_WIN
        // abort() on Windows is an exit with code 3, not a crash.
        QTest::newRow("crash") << QByteArray("crash\n") << int(ProcessResult::Outcome::FinishedWithError) << 3;
#else
        QTest::newRow("crash") << QByteArray("crash\n") << int(ProcessResult::Outcome::Crashed) << -1;
#endif
    }

    void exitJudgement()
    {
        QFETCH(QByteArray, lines);
        QFETCH(int, outcome);
        QFETCH(int, exitCode);
        Workspace ws;
        ConverterProcess process;
        const std::optional<ProcessResult> result = runToEnd(process, ws, lines);
        QVERIFY(result.has_value());
        QVERIFY(!process.isRunning());
        QCOMPARE(int(result->outcome), outcome);
        if (outcome != int(ProcessResult::Outcome::Crashed))
            QCOMPARE(result->exitCode, exitCode);
    }

    // Each run ends once, with its own result: an end taken in by
    // takeEndIfEnded() (which queues the child's own end) and a start
    // failure queued before a new start never reach the run after them.
    void runsKeepTheirOwnEnds()
    {
        Workspace ws;
        ConverterProcess process;
        QSignalSpy done(&process, &ConverterProcess::done);
        process.start(QStringLiteral(FAKE_CONVERTER),
                      {QStringLiteral("-i"), ws.script(QStringLiteral("first.wma"), "exit 2\n"), ws.path("o.ogg")});
        std::optional<ProcessResult> first;
        QElapsedTimer bound;
        bound.start();
        // Polled without the event loop, so the end is taken here, not
        // delivered.
        while (!(first = process.takeEndIfEnded()) && bound.elapsed() < 10000)
            QThread::yieldCurrentThread();
        QVERIFY(first.has_value());
        QCOMPARE(first->exitCode, 2);
        process.start(QStringLiteral("/nonexistent/ffmpeg"), {});
        process.start(QStringLiteral(FAKE_CONVERTER),
                      {QStringLiteral("-i"), ws.script(QStringLiteral("third.wma"), "exit 3\n"), ws.path("o.ogg")});
        QVERIFY(done.wait(10000));
        QCoreApplication::processEvents();
        QCOMPARE(done.size(), 1);
        const auto third = done.first().first().value<ProcessResult>();
        QCOMPARE(third.outcome, ProcessResult::Outcome::FinishedWithError);
        QCOMPARE(third.exitCode, 3);
    }

    void startFailure()
    {
        ConverterProcess process;
        QSignalSpy done(&process, &ConverterProcess::done);
        process.start(QStringLiteral("/nonexistent/ffmpeg"), {});
        // Never from within start().
        QCOMPARE(done.size(), 0);
        QVERIFY(done.wait(10000));
        const auto result = done.first().first().value<ProcessResult>();
        QCOMPARE(result.outcome, ProcessResult::Outcome::FailedToStart);
        QVERIFY(!result.errorString.isEmpty());
        QVERIFY(!process.isRunning());
        QCoreApplication::processEvents();
        QCOMPARE(done.size(), 1);
    }

    void converterLookup()
    {
        Workspace ws;
        const QString fakeDir = QFileInfo(QStringLiteral(FAKE_CONVERTER)).absolutePath();
#ifdef Q_OS_WIN
        // Only the program's own folder counts, with ffmpeg.exe and its four
        // libraries there (each missing one is refused, see the batch
        // driver's refusals).
        QCOMPARE(findConverter(ws.appDir(), {fakeDir}), ws.appDir() + QStringLiteral("/ffmpeg.exe"));
        QTemporaryDir empty;
        QCOMPARE(findConverter(empty.path(), {ws.appDir()}), QString());
#else
        // The program's own folder wins over the search path.
        QCOMPARE(findConverter(ws.appDir(), {fakeDir}), ws.appDir() + QStringLiteral("/ffmpeg"));

        QTemporaryDir empty;
        QCOMPARE(findConverter(empty.path(), {}), QString());
        // A file that cannot be run does not count.
        QFile plain(empty.filePath(QStringLiteral("ffmpeg")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        QVERIFY(plain.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        QCOMPARE(findConverter(empty.path(), {}), QString());
        // Found on the search path.
        QCOMPARE(findConverter(empty.path(), {ws.appDir()}), ws.appDir() + QStringLiteral("/ffmpeg"));
#endif
    }
};

QTEST_GUILESS_MAIN(TestConverterProcess)
#include "tst_converterprocess.moc"
