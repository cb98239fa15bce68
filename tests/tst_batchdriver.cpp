#include "batchdriver.h"
#include "testsupport.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>

class TestBatchDriver : public QObject
{
    Q_OBJECT

    struct Setup {
        Workspace ws;
        FakeWindow window;
        BatchDriver driver{window};
        Setup()
        {
            driver.FAppDir = ws.appDir();
            driver.converterSearchPath = {};
            window.folder = ws.outDir();
        }
    };

    static int openDescriptors() { return int(QDir(QStringLiteral("/proc/self/fd")).count()); }

private slots:
    void initTestCase() { QLocale::setDefault(QLocale::c()); }

    void refusals_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("converter");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty folder") << " \t " << true << "Please select a output folder.";
        QTest::newRow("missing folder") << "/nonexistent/out" << true
                                        << "Directory \"/nonexistent/out\" don't exists.";
        QTest::newRow("folder is a file") << "@/app/ffmpeg" << true << "Directory \"@/app/ffmpeg\" don't exists.";
        QTest::newRow("no converter") << "@/out" << false << "Deocder files missed, software need re-install.";
    }

    void refusals()
    {
        QFETCH(QString, folder);
        QFETCH(bool, converter);
        QFETCH(QString, message);
        Setup s;
        folder.replace(u'@', s.ws.path(QString()).chopped(1));
        message.replace(u'@', s.ws.path(QString()).chopped(1));
        if (!converter)
            QFile::remove(s.ws.appDir() + QStringLiteral("/ffmpeg"));
        s.window.folder = folder;
        s.window.addRow(s.ws.script(QStringLiteral("a.wma"), "out 10\n"));
        s.window.rows[0].output = QStringLiteral("old.ogg");
        s.driver.ConvertButtonClick();
        QCOMPARE(s.window.messages, QStringList{message});
        QVERIFY(!s.driver.isBatchRunning());
        QVERIFY(s.window.controlsEnabled);
        QCOMPARE(s.window.rows[0].output, QStringLiteral("old.ogg"));
        QVERIFY(filesIn(s.ws.outDir()).isEmpty());
    }

    void emptyListDoesNothing()
    {
        Setup s;
        s.window.folder = QStringLiteral("  padded  ");
        s.driver.ConvertButtonClick();
        QVERIFY(s.window.events.isEmpty());
        QCOMPARE(s.window.folder, QStringLiteral("  padded  "));
    }

    // Success, a zero-byte output, a failure that leaves a partial file, the
    // same name from two folders and a crash in one batch; each failure is
    // reported and the batch goes on.
    void mixedBatch()
    {
        Setup s;
        s.window.folder = QStringLiteral(" \t") + s.ws.outDir() + QStringLiteral("  \n");
        s.window.addRow(s.ws.script(QStringLiteral("A/song.wma"), "out 100\n"));
        s.window.addRow(s.ws.script(QStringLiteral("empty.wma"), "out 0\n"));
        s.window.addRow(s.ws.script(QStringLiteral("partial.wma"), "out 500\nexit 1\n"));
        s.window.addRow(s.ws.script(QStringLiteral("B/song.wma"), "out 200\n"));
        s.window.addRow(s.ws.script(QStringLiteral("crash.wma"), "out 300\ncrash\n"));
        s.window.addRow(s.ws.script(QStringLiteral("last.wma"), "print size=  1kB time=0\nout 7\n"));
        for (FakeRow &row : s.window.rows)
            row.output = QStringLiteral("stale");
        QSignalSpy rowsDone(&s.driver, &BatchDriver::rowFinished);

        QVERIFY(runBatch(s.driver));

        QCOMPARE(s.window.folder, s.ws.outDir());
        QCOMPARE(s.window.outputs(),
                 (QStringList{"song.ogg", "", "", "song-1.ogg", "", "last.ogg"}));
        QCOMPARE(filesIn(s.ws.outDir()), (QStringList{"last.ogg", "song-1.ogg", "song.ogg"}));
        QCOMPARE(QFileInfo(s.ws.outDir() + QStringLiteral("/song-1.ogg")).size(), 200);
        QCOMPARE(s.window.messages, (QStringList{"Can't convert \"empty.wma\".", "Can't convert \"partial.wma\".",
                                                 "Can't convert \"crash.wma\"."}));
        QCOMPARE(rowsDone.size(), 6);
        QCOMPARE(s.driver.currentIndex(), -1);
        QVERIFY(s.driver.currentOutput().isEmpty());
        QVERIFY(s.window.controlsEnabled);
        QVERIFY(!s.window.panelVisible);
        QVERIFY(!s.window.timerEnabled);
        QCOMPARE(s.window.events.first(), QStringLiteral("busy"));
        QCOMPARE(s.window.events.last(), QStringLiteral("idle"));
        // The panel is hidden before each failure is shown.
        QCOMPARE(s.window.events.indexOf(QStringLiteral("message:Can't convert \"empty.wma\".")) - 1,
                 s.window.events.indexOf(QStringLiteral("hide")));
    }

    void secondConvertClearsOutputColumn()
    {
        Setup s;
        s.window.addRow(s.ws.script(QStringLiteral("a.wma"), "out 10\n"));
        s.window.addRow(s.ws.script(QStringLiteral("b.wma"), "exit 3\n"));
        QVERIFY(runBatch(s.driver));
        QCOMPARE(s.window.outputs(), (QStringList{"a.ogg", ""}));
        s.window.rows[1].output = QStringLiteral("stale");
        QVERIFY(runBatch(s.driver));
        QCOMPARE(s.window.outputs(), (QStringList{"a-1.ogg", ""}));
    }

    void failingLastRowEndsIdle()
    {
        Setup s;
        s.window.addRow(s.ws.script(QStringLiteral("a.wma"), "out 10\n"));
        s.window.addRow(s.ws.script(QStringLiteral("b.wma"), "exit 1\n"));
        QVERIFY(runBatch(s.driver));
        QCOMPARE(s.window.events.mid(s.window.events.size() - 3),
                 (QStringList{"hide", "message:Can't convert \"b.wma\".", "idle"}));
        QCOMPARE(s.driver.currentIndex(), -1);
    }

    void argumentsAreAList_data()
    {
        QTest::addColumn<bool>("wmaToOgg");
        QTest::newRow("WMA to OGG") << true;
        QTest::newRow("OGG to WMA") << false;
    }

    // Audio only, shaped for the WMA encoder when that is the target, and no
    // tags from ffmpeg: they are carried over afterwards.
    void argumentsAreAList()
    {
        QFETCH(bool, wmaToOgg);
        Setup s;
        s.window.direction = wmaToOgg;
        const QString from = wmaToOgg ? QStringLiteral("wma") : QStringLiteral("ogg");
        const QString to = wmaToOgg ? QStringLiteral("ogg") : QStringLiteral("wma");
        const QString log = s.ws.path(QStringLiteral("args.txt"));
        const QString input = s.ws.script("-x $(y) \"q\"." + from, "args " + log.toUtf8() + "\nout 5\n");
        s.window.addRow(input);
        QVERIFY(runBatch(s.driver));
        QFile file(log);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList args = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts).mid(1);
        QStringList expected{"-y", "-f", wmaToOgg ? "asf" : "ogg", "-i", "file:" + input, "-vn"};
        if (!wmaToOgg)
            expected << "-af"
                     << "aformat=channel_layouts=mono|stereo"
                        ":sample_rates=8000|11025|12000|16000|22050|24000|32000|44100|48000";
        expected << "-map_metadata" << "-1" << "file:" + s.ws.outDir() + "/-x $(y) \"q\"." + to;
        QCOMPARE(args, expected);
    }

    // A row whose every output name is taken fails on its own; the first row
    // included, and the batch still ends idle.
    void noFreeName()
    {
        Setup s;
        QFile first(s.ws.outDir() + QStringLiteral("/full.ogg"));
        QVERIFY(first.open(QIODevice::WriteOnly));
        for (int i = 1; i <= kMaxOutputSuffix; ++i) {
            QFile taken(s.ws.outDir() + QStringLiteral("/full-%1.ogg").arg(i));
            QVERIFY(taken.open(QIODevice::WriteOnly));
        }
        s.window.addRow(s.ws.script(QStringLiteral("full.wma"), "out 10\n"));
        s.window.addRow(s.ws.script(QStringLiteral("ok.wma"), "out 10\n"));
        s.window.addRow(s.ws.script(QStringLiteral("x/full.wma"), "out 10\n"));
        QVERIFY(runBatch(s.driver));
        QCOMPARE(s.window.outputs(), (QStringList{"", "ok.ogg", ""}));
        QCOMPARE(s.window.messages, (QStringList{"Can't convert \"full.wma\".", "Can't convert \"full.wma\"."}));
        QCOMPARE(s.window.events.last(), QStringLiteral("idle"));
        QVERIFY(!s.driver.isBatchRunning());
    }

    void startFailureEndsBatch()
    {
        Setup s;
        // A converter that exists but cannot be run.
        const QString broken = s.ws.write(QStringLiteral("broken/ffmpeg"), "not a program");
        QFile::setPermissions(broken, QFile::ReadOwner | QFile::ExeOwner);
        s.driver.FAppDir = QFileInfo(broken).absolutePath();
        s.window.addRow(s.ws.script(QStringLiteral("a.wma"), "out 10\n"));
        s.window.addRow(s.ws.script(QStringLiteral("b.wma"), "out 10\n"));
        QVERIFY(runBatch(s.driver));
        QCOMPARE(s.window.messages, QStringList{"Can't start convert process."});
        QVERIFY(s.window.controlsEnabled);
        QVERIFY(!s.window.timerEnabled);
        QCOMPARE(s.driver.currentIndex(), 0);
        // The name taken for the row is given back.
        QVERIFY(filesIn(s.ws.outDir()).isEmpty());
    }

    // The timer alone notices an end: a tick that reads nothing and finds the
    // child gone judges the row and starts the next one.
    void tickNoticesEnd()
    {
        Setup s;
        s.window.pump = false;
        s.window.addRow(s.ws.script(QStringLiteral("a.wma"), "out 10\n"));
        s.window.addRow(s.ws.script(QStringLiteral("b.wma"), "hang\n"));
        s.driver.ConvertButtonClick();
        QVERIFY(s.window.timerEnabled);
        QVERIFY(s.driver.process().waitForEnd(10000));
        QSignalSpy rows(&s.driver, &BatchDriver::rowFinished);
        s.driver.TimerTimer();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(s.window.outputs(), (QStringList{"a.ogg", ""}));
        QCOMPARE(s.driver.currentIndex(), 1);
        QVERIFY(s.driver.process().isRunning());
        QVERIFY(s.window.timerEnabled);
        // The end notification queued meanwhile finds nothing left to do.
        QCoreApplication::processEvents();
        QCOMPARE(rows.size(), 1);
        s.driver.terminateChild();
    }

    // A tick that reads progress text shows it and does not judge the row;
    // an end notified during that tick is handled once, right after it.
    void endDuringTickHandledOnce()
    {
        Setup s;
        s.window.addRow(s.ws.script(QStringLiteral("song.wma"),
                                    "out 10\nprint size=     512kB time=00:00:01.00 bitrate=1\\r\n"));
        s.driver.ConvertButtonClick();
        QCOMPARE(s.window.panelCaption, QStringLiteral("Start to convert \"song.wma\" ..."));
        QSignalSpy rows(&s.driver, &BatchDriver::rowFinished);
        QVERIFY(s.driver.process().waitForEnd(10000));
        s.driver.TimerTimer();
        QCOMPARE(s.window.panelCaption, QStringLiteral("Converting \"song.wma\" ... 524.29 KB"));
        QCOMPARE(rows.size(), 1);
        QCoreApplication::processEvents();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(s.window.outputs(), QStringList{"song.ogg"});
        QVERIFY(!s.driver.isBatchRunning());
    }

    // Without the end notification the tick that read progress leaves the
    // row running; the next tick that reads nothing ends it.
    void progressTickDoesNotProbe()
    {
        Setup s;
        s.window.pump = false;
        s.window.addRow(s.ws.script(QStringLiteral("song.wma"), "out 10\nprint size=  1024kB time=1\n"));
        s.driver.ConvertButtonClick();
        QVERIFY(s.driver.process().waitForEnd(10000));
        s.driver.TimerTimer();
        QCOMPARE(s.window.panelCaption, QStringLiteral("Converting \"song.wma\" ... 1.05 MB"));
        QVERIFY(s.driver.isBatchRunning());
        s.driver.TimerTimer();
        QVERIFY(!s.driver.isBatchRunning());
        QCOMPARE(s.window.outputs(), QStringList{"song.ogg"});
    }

    // A link planted at the first free name is never written through; the
    // output takes the next name.
    void plantedLinkIsNotFollowed()
    {
        Setup s;
        const QString victim = s.ws.path(QStringLiteral("victim"));
        QVERIFY(QFile::link(victim, s.ws.outDir() + QStringLiteral("/song.ogg")));
        s.window.addRow(s.ws.script(QStringLiteral("song.wma"), "out 10\n"));
        QVERIFY(runBatch(s.driver));
        QCOMPARE(s.window.outputs(), QStringList{"song-1.ogg"});
        QVERIFY(!QFileInfo::exists(victim));
        QVERIFY(QFileInfo(s.ws.outDir() + QStringLiteral("/song.ogg")).isSymLink());
    }

    // Two batches converting into one folder at the same time never pick the
    // same name: each name is taken on disk before its child starts.
    void concurrentBatchesTakeDistinctNames()
    {
        Setup first;
        FakeWindow otherWindow;
        BatchDriver other(otherWindow);
        other.FAppDir = first.ws.appDir();
        other.converterSearchPath = {};
        otherWindow.folder = first.ws.outDir();
        first.window.addRow(first.ws.script(QStringLiteral("a/song.wma"), "sleep 100\nout 10\n"));
        otherWindow.addRow(first.ws.script(QStringLiteral("b/song.wma"), "sleep 100\nout 20\n"));
        QSignalSpy firstEnded(&first.driver, &BatchDriver::batchEnded);
        QSignalSpy otherEnded(&other, &BatchDriver::batchEnded);
        first.driver.ConvertButtonClick();
        other.ConvertButtonClick();
        QVERIFY(firstEnded.wait(10000) || !firstEnded.isEmpty());
        QVERIFY(!otherEnded.isEmpty() || otherEnded.wait(10000));
        QCOMPARE(first.window.outputs(), QStringList{"song.ogg"});
        QCOMPARE(otherWindow.outputs(), QStringList{"song-1.ogg"});
        QCOMPARE(QFileInfo(first.ws.outDir() + QStringLiteral("/song-1.ogg")).size(), 20);
    }

    // Stopping a running child removes what it had written; once the child
    // has ended, its output is left alone.
    void terminateChild()
    {
        Setup s;
        s.window.addRow(s.ws.script(QStringLiteral("a.wma"), "out 10\n"));
        s.window.addRow(s.ws.script(QStringLiteral("b.wma"), "out 50\nhang\n"));
        QSignalSpy rows(&s.driver, &BatchDriver::rowFinished);
        s.driver.ConvertButtonClick();
        QVERIFY(rows.wait(10000));
        s.driver.terminateChild();
        QVERIFY(!s.driver.process().isRunning());
        QCOMPARE(filesIn(s.ws.outDir()), QStringList{"a.ogg"});
        s.driver.terminateChild();
        QCOMPARE(filesIn(s.ws.outDir()), QStringList{"a.ogg"});
    }

    void descriptorsReleased()
    {
        Setup s;
        const QString script = s.ws.script(QStringLiteral("s.wma"), "out 1\n");
        for (int i = 0; i < 300; ++i)
            s.window.addRow(script + QStringLiteral("#%1").arg(i));
        for (int i = 0; i < 300; ++i)
            QFile::link(script, s.window.rows[i].path);
        const int before = openDescriptors();
        QVERIFY(runBatch(s.driver, 120000));
        QCoreApplication::processEvents();
        QCOMPARE(filesIn(s.ws.outDir()).size(), 300);
        QCOMPARE(openDescriptors(), before);
    }
};

QTEST_GUILESS_MAIN(TestBatchDriver)
#include "tst_batchdriver.moc"
