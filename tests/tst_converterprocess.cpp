#include "converterprocess.h"
#include "testsupport.h"

#include <QFile>

class TestConverterProcess : public QObject
{
    Q_OBJECT

    // Runs the fake converter on a script and waits, bounded, for it to end.
    bool runToEnd(ConverterProcess &process, const Workspace &ws, const QByteArray &lines)
    {
        const QString input = ws.script(QStringLiteral("in.wma"), lines);
        QSignalSpy finished(&process, &ConverterProcess::finished);
        if (!process.start(QStringLiteral(FAKE_CONVERTER),
                           {QStringLiteral("-i"), input, ws.path(QStringLiteral("o.ogg"))}))
            return false;
        return finished.wait(10000);
    }

private slots:
    void nothingWaitingReturnsAtOnce()
    {
        Workspace ws;
        ConverterProcess process;
        const QString input = ws.script(QStringLiteral("in.wma"), "hang\n");
        QVERIFY(process.start(QStringLiteral(FAKE_CONVERTER),
                              {QStringLiteral("-i"), input, ws.path(QStringLiteral("o.ogg"))}));
        QVERIFY(process.hasChild());
        QVERIFY(process.isRunning());
        QCOMPARE(process.ReadPipeText(), QString());
        process.terminate();
        QVERIFY(!process.isRunning());
        QVERIFY(!process.succeeded());
    }

    // Waiting bytes are taken in chunks of 1024; only the last chunk's text
    // counts, and a zero byte cuts a chunk's text.
    void chunks_data()
    {
        QTest::addColumn<QByteArray>("lines");
        QTest::addColumn<QString>("expected");
        QTest::newRow("short") << QByteArray("print hello\\r\n") << "hello\r";
        QTest::newRow("exactly 1024") << QByteArray("fill 1024\n") << QString(1024, u'a');
        QTest::newRow("1500 gives the last 476") << QByteArray("fill 1024\nprint tail\nfill 466\n")
                                                 << QStringLiteral("tail") + QString(466, u'a');
        QTest::newRow("2048 gives the second chunk") << QByteArray("fill 1024\nprint b\nfill 1023\n")
                                                     << QStringLiteral("b") + QString(1023, u'a');
        QTest::newRow("zero byte cuts") << QByteArray("print ab\\0cd\n") << "ab";
    }

    void chunks()
    {
        QFETCH(QByteArray, lines);
        QFETCH(QString, expected);
        Workspace ws;
        ConverterProcess process;
        QVERIFY(runToEnd(process, ws, lines));
        QCOMPARE(process.ReadPipeText(), expected);
        QCOMPARE(process.ReadPipeText(), QString());
    }

    void exitJudgement_data()
    {
        QTest::addColumn<QByteArray>("lines");
        QTest::addColumn<bool>("succeeded");
        QTest::newRow("exit 0") << QByteArray("exit 0\n") << true;
        QTest::newRow("exit 1") << QByteArray("exit 1\n") << false;
        QTest::newRow("crash") << QByteArray("crash\n") << false;
    }

    void exitJudgement()
    {
        QFETCH(QByteArray, lines);
        QFETCH(bool, succeeded);
        Workspace ws;
        ConverterProcess process;
        QVERIFY(runToEnd(process, ws, lines));
        QVERIFY(!process.isRunning());
        QCOMPARE(process.succeeded(), succeeded);
        process.release();
        QVERIFY(!process.hasChild());
    }

    void startFailure()
    {
        ConverterProcess process;
        QVERIFY(!process.start(QStringLiteral("/nonexistent/ffmpeg"), {}));
        QVERIFY(!process.hasChild());
        QCOMPARE(process.ReadPipeText(), QString());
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
