#include "batchdriver.h"
#include "converterarguments.h"
#include "processwatch.h"
#include "testsupport.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>


namespace {

// Peak resident memory of this process in KiB since the last reset.
qint64 peakResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

bool resetPeakResident()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

qint64 readPid(const QString &file)
{
    QFile in(file);
    return in.open(QIODevice::ReadOnly) ? in.readAll().trimmed().toLongLong() : 0;
}

// A file name without extension, so the output name (the name plus ".ogg")
// is longer than a file system takes: the folder refuses it at once.
QString tooLongName(char letter)
{
    return QString(252, QLatin1Char(letter));
}

#ifdef Q_OS_WIN
// Why the cases that plant a link are skipped on Windows.
const char noLinksHere[] = "QFile::link makes a shortcut on Windows, an ordinary file; and Wine 8 makes no link at "
                           "all (CreateSymbolicLinkW reports success but makes nothing, FSCTL_SET_REPARSE_POINT for a "
                           "junction is not supported)";
#endif

} // namespace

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

private slots:
    void initTestCase() { QLocale::setDefault(QLocale::c()); }

    void refusals_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("missing");
        QTest::addColumn<QString>("message");
        const QString converter = QStringLiteral("@/app/") + converterFileName();
        QTest::newRow("empty folder") << " \t " << "" << "Please select a output folder.";
        QTest::newRow("missing folder") << "/nonexistent/out" << ""
                                        << "Directory \"/nonexistent/out\" don't exists.";
        QTest::newRow("folder is a file") << converter << "" << "Directory \"" + converter + "\" don't exists.";
        const QString reinstall = QStringLiteral("Deocder files missed, software need re-install.");
        QTest::newRow("no converter") << "@/out" << converterFileName() << reinstall;
#ifdef Q_OS_WIN
        // ffmpeg.exe is found only with its four libraries beside it.
        for (const char *library : {"avcodec.dll", "avformat.dll", "avutil.dll", "swscale.dll"})
            QTest::addRow("no %s", library) << "@/out" << QString::fromLatin1(library) << reinstall;
#endif
    }

    void refusals()
    {
        QFETCH(QString, folder);
        QFETCH(QString, missing);
        QFETCH(QString, message);
        Setup s;
        folder.replace(u'@', s.ws.path(QString()).chopped(1));
        message.replace(u'@', s.ws.path(QString()).chopped(1));
        if (!missing.isEmpty())
            QVERIFY(QFile::remove(s.ws.appDir() + u'/' + missing));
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

    // The converter gets the conversion's arguments as they are, each name one
    // argument whatever a shell would make of it.
    void argumentsAreAList()
    {
        QFETCH(bool, wmaToOgg);
        Setup s;
        s.window.direction = wmaToOgg;
        const QString from = wmaToOgg ? QStringLiteral("wma") : QStringLiteral("ogg");
        const QString to = wmaToOgg ? QStringLiteral("ogg") : QStringLiteral("wma");
        const QString log = s.ws.path(QStringLiteral("args.txt"));
#ifdef Q_OS_WIN
        // Windows file names hold no double quotes.
        const QString name = QStringLiteral("-x $(y) 'q'");
#else
        const QString name = QStringLiteral("-x $(y) \"q\"");
#endif
        const QString input = s.ws.script(name + "." + from, "args " + log.toUtf8() + "\nout 5\n");
        s.window.addRow(input);
        QVERIFY(runBatch(s.driver));
        QFile file(log);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList args = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts).mid(1);
        const QStringList expected =
            converterArguments(input, s.ws.outDir() + QDir::separator() + name + "." + to, wmaToOgg);
        QCOMPARE(args.mid(0, 6), (QStringList{"-y", "-f", wmaToOgg ? "asf" : "ogg", "-i", "file:" + input, "-vn"}));
        QCOMPARE(args, expected);
    }

    // A row whose every output name is taken fails on its own; the first row
    // included, and the batch still ends idle.
    void noFreeName()
    {
        Setup s;
#ifdef Q_OS_WIN
        // Wine looks every new name up through the whole folder (its names
        // are matched without regard to case), so taking all 100,001 names
        // would take hours there; the search ends the same way at any bound.
        s.driver.maxOutputSuffix = 50;
#endif
        QFile first(s.ws.outDir() + QStringLiteral("/full.ogg"));
        QVERIFY(first.open(QIODevice::WriteOnly));
        for (int i = 1; i <= s.driver.maxOutputSuffix; ++i) {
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
        // A converter that exists, with its libraries, but cannot be run.
        const QString broken = s.ws.appDir() + u'/' + converterFileName();
        QVERIFY(QFile::remove(broken));
        s.ws.write(QStringLiteral("app/") + converterFileName(), "not a program");
        QFile::setPermissions(broken, QFile::ReadOwner | QFile::ExeOwner);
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
#ifdef Q_OS_WIN
        QSKIP(noLinksHere);
#endif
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
#ifdef Q_OS_WIN
        // A child takes about half a second to start under Wine; a handle
        // left behind per row shows in the count after any number of rows.
        const int rows = 50;
#else
        const int rows = 300;
#endif
        const QString script = s.ws.script(QStringLiteral("s.wma"), "out 1\n");
        for (int i = 0; i < rows; ++i)
            s.window.addRow(script + QStringLiteral("#%1").arg(i));
        for (int i = 0; i < rows; ++i)
            QFile::link(script, s.window.rows[i].path);
        const int before = openHandleCount();
        QVERIFY(runBatch(s.driver, 120000));
        QCoreApplication::processEvents();
        QCOMPARE(filesIn(s.ws.outDir()).size(), rows);
        QCOMPARE(openHandleCount(), before);
    }

    // A child that exits with 0 but says it could not write or close its
    // output (ffmpeg does so on a full disk) did not convert its row. Such a
    // message counts only at the start of a line, not inside a file name.
    void writeErrorReports_data()
    {
        QTest::addColumn<QByteArray>("lines");
        QTest::addColumn<QString>("output");
        QTest::newRow("trailer after progress")
            << QByteArray("out 100\nprint size=   4kB time=0 \\rError writing trailer of file:x.ogg: No space left on device\\n\n")
            << "";
        QTest::newRow("closing") << QByteArray("out 100\nprint Error closing file file:x.ogg: No space left on device\\n\n")
                                 << "";
        QTest::newRow("packet") << QByteArray("out 100\nprint av_interleaved_write_frame(): No space left on device\\n\n")
                                << "";
        QTest::newRow("split across reads")
            << QByteArray("out 100\nprint \\nError writing \nsleep 50\nprint trailer of file:x.ogg: Disk full\\n\n") << "";
        QTest::newRow("inside a name") << QByteArray("out 100\nprint Input #0, asf, from 'Error writing trailer of a.wma':\\n\n")
                                       << "a.ogg";
    }

    void writeErrorReports()
    {
        QFETCH(QByteArray, lines);
        QFETCH(QString, output);
        Setup s;
        s.window.addRow(s.ws.script(QStringLiteral("a.wma"), lines));
        QVERIFY(runBatch(s.driver));
        QCOMPARE(s.window.outputs(), QStringList{output});
        QCOMPARE(filesIn(s.ws.outDir()), output.isEmpty() ? QStringList() : QStringList{output});
        QCOMPARE(s.window.messages.size(), output.isEmpty() ? 1 : 0);
    }

    // A child that floods its output does not grow the program's memory:
    // only the last chunk since the previous tick is kept.
    void floodKeepsMemoryBounded()
    {
        Setup s;
        s.window.addRow(s.ws.script(QStringLiteral("flood.wma"),
                                    "fill 150000000\nprint size=  2kB time=1\\r\nout 10\n"));
        const bool measured = resetPeakResident();
        const qint64 before = peakResidentKiB();
        QVERIFY(runBatch(s.driver, 120000));
        QCOMPARE(s.window.outputs(), QStringList{"flood.ogg"});
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("AddressSanitizer keeps freed buffers resident in its quarantine; the bound is checked without it");
#endif
        if (!measured || before < 0)
            QSKIP("the peak resident size cannot be reset or read here");
        QVERIFY2(peakResidentKiB() - before < 32 * 1024,
                 qPrintable(QStringLiteral("peak grew by %1 KiB").arg(peakResidentKiB() - before)));
    }

    // Several rows at once give the very names, contents and messages of a
    // one-at-a-time run, each output credited to its own row.
    void parallelMatchesOneAtATime()
    {
        const QList<QPair<QString, QByteArray>> rows{
            {"A/song.wma", "sleep 150\nout 100\n"}, {"B/song.wma", "out 200\n"},
            {"bad.wma", "out 5\nexit 1\n"},          {"C/song.wma", "sleep 60\nout 300\n"},
            {"d.wma", "out 7\n"},                    {"empty.wma", "out 0\n"},
            {"D/song.wma", "out 400\n"}};
        QMap<int, QStringList> outputs;
        QMap<int, QStringList> files;
        QMap<int, QStringList> messages;
        int mostAtOnce = 0;
        for (int jobs : {1, 3}) {
            Setup s;
            s.driver.setMaxJobs(jobs);
            for (const auto &[path, lines] : rows)
                s.window.addRow(s.ws.script(path, lines));
            int running = 0;
            connect(&s.driver, &BatchDriver::rowStarted, [&] { mostAtOnce = std::max(mostAtOnce, ++running); });
            connect(&s.driver, &BatchDriver::rowFinished, [&](int row, const QString &path) {
                --running;
                if (!path.isEmpty())
                    QCOMPARE(fileNamePart(path), s.window.rows[row].output);
            });
            QVERIFY(runBatch(s.driver));
            outputs[jobs] = s.window.outputs();
            for (const QString &name : filesIn(s.ws.outDir()))
                files[jobs] << name + u':' + QString::number(QFileInfo(s.ws.outDir() + u'/' + name).size());
            messages[jobs] = s.window.messages;
            messages[jobs].sort();
            QVERIFY(s.window.controlsEnabled);
            QVERIFY(!s.window.timerEnabled);
        }
        QCOMPARE(outputs[1], (QStringList{"song.ogg", "song-1.ogg", "", "song-2.ogg", "d.ogg", "", "song-3.ogg"}));
        QCOMPARE(outputs[3], outputs[1]);
        QCOMPARE(files[3], files[1]);
        QCOMPARE(messages[3], messages[1]);
        QVERIFY(mostAtOnce >= 2);
    }

    // A stop with several children running ends them all, removes what they
    // had written, keeps what was already converted and starts nothing more.
    void stopWithSeveralRunning()
    {
        Setup s;
        s.driver.setMaxJobs(3);
        s.window.addRow(s.ws.script(QStringLiteral("done.wma"), "out 10\n"));
        QStringList pidFiles;
        for (int i = 0; i < 3; ++i) {
            pidFiles << s.ws.path(QStringLiteral("pid%1").arg(i));
            s.window.addRow(s.ws.script(QStringLiteral("hang%1.wma").arg(i),
                                        "out 50\npid " + pidFiles.last().toUtf8() + "\nhang\n"));
        }
        s.window.addRow(s.ws.script(QStringLiteral("never.wma"), "out 10\n"));
        QSignalSpy started(&s.driver, &BatchDriver::rowStarted);
        QSignalSpy ended(&s.driver, &BatchDriver::batchEnded);
        s.driver.ConvertButtonClick();
        QTRY_COMPARE_WITH_TIMEOUT(started.size(), 4, 10000);
        QList<qint64> pids;
        for (const QString &file : pidFiles) {
            QTRY_VERIFY_WITH_TIMEOUT(readPid(file) > 0, 10000);
            pids << readPid(file);
        }
        s.driver.stop();
        for (qint64 pid : pids)
            QVERIFY(processGone(pid));
        QCOMPARE(ended.size(), 1);
        QVERIFY(!s.driver.isBatchRunning());
        QVERIFY(s.driver.wasStopped());
        QCOMPARE(filesIn(s.ws.outDir()), QStringList{"done.ogg"});
        QCOMPARE(s.window.outputs(), (QStringList{"done.ogg", "", "", "", ""}));
        QVERIFY(s.window.messages.isEmpty());
        QVERIFY(s.window.controlsEnabled);
        QVERIFY(!s.window.timerEnabled);
        QCoreApplication::processEvents();
        QCOMPARE(started.size(), 4);
        QCOMPARE(ended.size(), 1);
    }

    // A stop that arrives while rows fail before any child starts (seen here
    // from inside the first failure's message) ends the batch there.
    void stopWhileRowsFailBeforeAnyStart()
    {
        Setup s;
        for (char letter : {'a', 'b', 'c'})
            s.window.addRow(s.ws.script(tooLongName(letter), "out 10\n"));
        s.window.addRow(s.ws.script(QStringLiteral("ok.wma"), "out 10\n"));
        s.window.onMessage = [&s](const QString &) { s.driver.stop(); };
        QSignalSpy started(&s.driver, &BatchDriver::rowStarted);
        QSignalSpy ended(&s.driver, &BatchDriver::batchEnded);
        s.driver.ConvertButtonClick();
        QCOMPARE(s.window.messages.size(), 1);
        QCOMPARE(started.size(), 0);
        QCOMPARE(ended.size(), 1);
        QVERIFY(!s.driver.isBatchRunning());
        QVERIFY(filesIn(s.ws.outDir()).isEmpty());
        QCOMPARE(s.window.events.last(), QStringLiteral("idle"));
    }

    // A folder that refuses the file fails the row after one try, with the
    // system's reason, instead of trying every numbered name.
    void refusedNameFailsAtOnce()
    {
        Setup s;
        s.window.addRow(s.ws.script(tooLongName('x'), "out 10\n"));
        s.window.addRow(s.ws.script(QStringLiteral("ok.wma"), "out 10\n"));
        QSignalSpy refused(&s.driver, &BatchDriver::outputNotWritable);
        QVERIFY(runBatch(s.driver));
        QCOMPARE(refused.size(), 1);
        QCOMPARE(refused.first().at(0).toInt(), 0);
        QCOMPARE(refused.first().at(1).toString(), s.ws.outDir());
#ifdef Q_OS_WIN
        // Windows and Wine give this failure different codes: the reason shown
        // is what the system says when asked for that very file.
        QFile same(s.ws.outDir() + u'/' + tooLongName('x') + QStringLiteral(".ogg"));
        QVERIFY(!same.open(QIODevice::WriteOnly | QIODevice::NewOnly));
        QCOMPARE(refused.first().at(2).toString(), same.errorString());
#else
        QCOMPARE(refused.first().at(2).toString(), qt_error_string(ENAMETOOLONG));
#endif
        QCOMPARE(s.window.outputs(), (QStringList{"", "ok.ogg"}));
        QCOMPARE(s.window.messages, QStringList{"Can't convert \"" + tooLongName('x') + "\"."});
    }

    // A child that has ended by itself, though its end is not yet handled,
    // is not taken for stopped: its complete output stays and is credited.
    void stopLeavesChildThatEndedByItself()
    {
        Setup s;
        s.window.pump = false;
        const QString pidFile = s.ws.path(QStringLiteral("pid"));
        s.window.addRow(s.ws.script(QStringLiteral("quick.wma"), "pid " + pidFile.toUtf8() + "\nout 10\n"));
        s.window.addRow(s.ws.script(QStringLiteral("never.wma"), "out 10\n"));
        QSignalSpy rows(&s.driver, &BatchDriver::rowFinished);
        s.driver.ConvertButtonClick();
        const qint64 pid = s.driver.process().processId();
        QVERIFY(pid > 0);
        // Wait for the exit without letting the event loop see it.
        const ProcessWatch child(pid);
        QVERIFY2(child.valid(), "the child must be watchable to wait for it without the event loop");
        QVERIFY(child.gone(10000));
        QVERIFY(s.driver.process().isRunning());
        s.driver.stop();
        QCOMPARE(filesIn(s.ws.outDir()), QStringList{"quick.ogg"});
        QCOMPARE(QFileInfo(s.ws.outDir() + QStringLiteral("/quick.ogg")).size(), 10);
        QCOMPARE(s.window.outputs(), (QStringList{"quick.ogg", ""}));
        QCOMPARE(rows.size(), 1);
    }

    // The output folder is a link that is repointed while a row converts,
    // and the new folder holds the user's file of the same name: that file
    // is never removed nor taken for the output; a partial output of ours
    // in the first folder is removed.
    void swappedOutputFolder_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<QStringList>("leftInFirst");
        QTest::newRow("child fails") << "exit 1" << QStringList();
        QTest::newRow("child succeeds") << "exit 0" << QStringList{"song.ogg"};
        QTest::newRow("stopped") << "stop" << QStringList();
    }

    void swappedOutputFolder()
    {
        QFETCH(QString, ending);
        QFETCH(QStringList, leftInFirst);
#ifdef Q_OS_WIN
        QSKIP(noLinksHere);
#endif
        Setup s;
        QDir().mkpath(s.ws.path(QStringLiteral("first")));
        QDir().mkpath(s.ws.path(QStringLiteral("second")));
        const QString link = s.ws.path(QStringLiteral("outlink"));
        QVERIFY(QFile::link(s.ws.path(QStringLiteral("first")), link));
        s.window.folder = link;
        const QString go = s.ws.path(QStringLiteral("go"));
        const QByteArray finish = ending == QStringLiteral("stop") ? QByteArray("hang\n") : ending.toUtf8() + '\n';
        s.window.addRow(s.ws.script(QStringLiteral("song.wma"), "out 50\nwaitfor " + go.toUtf8() + '\n' + finish));
        QSignalSpy ended(&s.driver, &BatchDriver::batchEnded);
        s.driver.ConvertButtonClick();
        QVERIFY(s.driver.isBatchRunning());
        // The child has opened and written its output before the swap, as
        // ffmpeg does at its start.
        QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(s.ws.path(QStringLiteral("first/song.ogg"))).size(), 50, 10000);

        const QString users = s.ws.write(QStringLiteral("second/song.ogg"), "the user's own file");
        QVERIFY(QFile::remove(link));
        QVERIFY(QFile::link(s.ws.path(QStringLiteral("second")), link));
        if (ending == QStringLiteral("stop")) {
            s.driver.stop();
        } else {
            s.ws.write(QStringLiteral("go"), "");
            QVERIFY(ended.wait(10000));
        }
        QFile file(users);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("the user's own file"));
        QCOMPARE(s.window.outputs(), QStringList{QString()});
        QCOMPARE(filesIn(s.ws.path(QStringLiteral("first"))), leftInFirst);
        QVERIFY(!s.driver.isBatchRunning());
    }
};

QTEST_GUILESS_MAIN(TestBatchDriver)
#include "tst_batchdriver.moc"
