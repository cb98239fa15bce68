#include "batchdriver.h"
#include "converterarguments.h"
#include "processwatch.h"
#include "testsupport.h"

#include <QFile>
#include <QDateTime>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QSignalSpy>

#include <cstdio>
#include <filesystem>
#include <memory>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#else
#include <sys/stat.h>
#endif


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

    using Setup = DriverSetup;

public:
    // What happens to an input between its listing and its row's start.
    enum class Change { None, Replaced, LinkToOther, Appended, Touched, Removed, Fifo };
    Q_ENUM(Change)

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
        s.batch.folder = folder;
        s.batch.addRow(s.ws.script(QStringLiteral("a.wma"), "out 10\n"));
        s.batch.rows[0].output = QStringLiteral("old.ogg");
        QVERIFY(!s.batch.start());
        QCOMPARE(s.batch.events, QStringList{"message:" + message});
        QVERIFY(!s.driver.isBatchRunning());
        QCOMPARE(s.batch.rows[0].output, QStringLiteral("old.ogg"));
        QVERIFY(filesIn(s.ws.outDir()).isEmpty());
    }

    void emptyListDoesNothing()
    {
        Setup s;
        s.batch.folder = QStringLiteral("  padded  ");
        QVERIFY(!s.batch.start());
        QVERIFY(s.batch.events.isEmpty());
        QVERIFY(!s.driver.isBatchRunning());
    }

    // Success, a zero-byte output, a failure that leaves a partial file, the
    // same name from two folders and a crash in one batch; each failure is
    // reported and the batch goes on.
    void mixedBatch()
    {
        Setup s;
        s.batch.folder = QStringLiteral(" \t") + s.ws.outDir() + QStringLiteral("  \n");
        s.batch.addRow(s.ws.script(QStringLiteral("A/song.wma"), "out 100\n"));
        s.batch.addRow(s.ws.script(QStringLiteral("empty.wma"), "out 0\n"));
        s.batch.addRow(s.ws.script(QStringLiteral("partial.wma"), "out 500\nexit 1\n"));
        s.batch.addRow(s.ws.script(QStringLiteral("B/song.wma"), "out 200\n"));
        s.batch.addRow(s.ws.script(QStringLiteral("crash.wma"), "out 300\ncrash\n"));
        s.batch.addRow(s.ws.script(QStringLiteral("last.wma"), "print size=  1kB time=0\nout 7\n"));
        for (BatchRecorder::Row &row : s.batch.rows)
            row.output = QStringLiteral("stale");
        QSignalSpy rowsDone(&s.driver, &BatchDriver::rowFinished);

        QVERIFY(s.run());

        QCOMPARE(s.batch.outputs(),
                 (QStringList{"song.ogg", "", "", "song-1.ogg", "", "last.ogg"}));
        QCOMPARE(filesIn(s.ws.outDir()), (QStringList{"last.ogg", "song-1.ogg", "song.ogg"}));
        QCOMPARE(QFileInfo(s.ws.outDir() + QStringLiteral("/song-1.ogg")).size(), 200);
        QCOMPARE(s.batch.messages, (QStringList{"Can't convert \"empty.wma\".", "Can't convert \"partial.wma\".",
                                                 "Can't convert \"crash.wma\"."}));
        QCOMPARE(rowsDone.size(), 6);
        QCOMPARE(s.driver.currentIndex(), -1);
        QVERIFY(s.driver.currentOutput().isEmpty());
        QCOMPARE(s.driver.runningCount(), 0);
        QCOMPARE(s.batch.events.first(), QStringLiteral("started:song.wma"));
        QCOMPARE(s.batch.events.last(), QStringLiteral("ended"));
        QCOMPARE(s.batch.progress, QStringLiteral("last.wma 1.02 KB"));
        // Each failure is reported as the row's result, then said.
        QCOMPARE(s.batch.events.indexOf(QStringLiteral("message:Can't convert \"empty.wma\".")) - 1,
                 s.batch.events.indexOf(QStringLiteral("failed:empty.wma")));
    }

    void secondConvertClearsOutputColumn()
    {
        Setup s;
        s.batch.addRow(s.ws.script(QStringLiteral("a.wma"), "out 10\n"));
        s.batch.addRow(s.ws.script(QStringLiteral("b.wma"), "exit 3\n"));
        QVERIFY(s.run());
        QCOMPARE(s.batch.outputs(), (QStringList{"a.ogg", ""}));
        s.batch.rows[1].output = QStringLiteral("stale");
        QVERIFY(s.run());
        QCOMPARE(s.batch.outputs(), (QStringList{"a-1.ogg", ""}));
    }

    void failingLastRowEndsIdle()
    {
        Setup s;
        s.batch.addRow(s.ws.script(QStringLiteral("a.wma"), "out 10\n"));
        s.batch.addRow(s.ws.script(QStringLiteral("b.wma"), "exit 1\n"));
        QVERIFY(s.run());
        QCOMPARE(s.batch.events.mid(s.batch.events.size() - 3),
                 (QStringList{"failed:b.wma", "message:Can't convert \"b.wma\".", "ended"}));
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
        s.batch.direction = wmaToOgg;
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
        s.batch.addRow(input);
        QVERIFY(s.run());
        QFile file(log);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList args = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts).mid(1);
        QCOMPARE(args.mid(0, 4), (QStringList{"-y", "-f", wmaToOgg ? "asf" : "ogg", "-i"}));
        QCOMPARE(args.at(5), QStringLiteral("-vn"));
#ifdef Q_OS_LINUX
        // The converter is given the files this program opened, by their
        // descriptors, never a name that can change under it.
        const QRegularExpression held(QStringLiteral("^file:/proc/self/fd/\\d+$"));
        QVERIFY2(held.match(args.at(4)).hasMatch(), qPrintable(args.at(4)));
        QVERIFY2(held.match(args.last()).hasMatch(), qPrintable(args.last()));
#elif defined(Q_OS_WIN)
        // The path the system has for the held file, no link on the way.
        QCOMPARE(args.at(4), "file:\\\\?\\" + QDir::toNativeSeparators(input));
#else
        QCOMPARE(args.at(4), "file:" + QDir::toNativeSeparators(input));
#endif
        QCOMPARE(args, converterArguments(args.at(4).mid(5), args.last().mid(5), wmaToOgg));
        QCOMPARE(filesIn(s.ws.outDir()), QStringList{name + "." + to});
    }

    // A row whose every output name is taken fails on its own; the first row
    // included, and the batch still ends idle.
    void noFreeName()
    {
        Workspace ws;
        DriverConfig config = ws.config();
#ifdef Q_OS_WIN
        // Wine looks every new name up through the whole folder (its names
        // are matched without regard to case), so taking all 100,001 names
        // would take hours there; the search ends the same way at any bound.
        config.maxOutputSuffix = 50;
#endif
        BatchDriver driver(config);
        BatchRecorder batch(driver);
        batch.folder = ws.outDir();
        QVERIFY(takeNumberedNames(ws.outDir(), QStringLiteral("full"), QStringLiteral("ogg"), config.maxOutputSuffix));
        batch.addRow(ws.script(QStringLiteral("full.wma"), "out 10\n"));
        batch.addRow(ws.script(QStringLiteral("ok.wma"), "out 10\n"));
        batch.addRow(ws.script(QStringLiteral("x/full.wma"), "out 10\n"));
        QVERIFY(runBatch(driver, batch));
        QCOMPARE(batch.outputs(), (QStringList{"", "ok.ogg", ""}));
        QCOMPARE(batch.messages, (QStringList{"Can't convert \"full.wma\".", "Can't convert \"full.wma\"."}));
        QVERIFY(!batch.results[0].outputRefused);
        QCOMPARE(batch.events.last(), QStringLiteral("ended"));
        QVERIFY(!driver.isBatchRunning());
    }

    void startFailureEndsBatch()
    {
        Setup s;
        // A converter that exists, with its libraries, but cannot be run.
        const QString broken = s.ws.appDir() + u'/' + converterFileName();
        QVERIFY(QFile::remove(broken));
        s.ws.write(QStringLiteral("app/") + converterFileName(), "not a program");
        QFile::setPermissions(broken, QFile::ReadOwner | QFile::ExeOwner);
        s.batch.addRow(s.ws.script(QStringLiteral("a.wma"), "out 10\n"));
        s.batch.addRow(s.ws.script(QStringLiteral("b.wma"), "out 10\n"));
        QVERIFY(s.run());
        QCOMPARE(s.batch.messages, QStringList{"Can't start convert process."});
        // Nothing else runs, so the batch is over before it is said.
        QCOMPARE(s.batch.events, (QStringList{"started:a.wma", "nostart:a.wma", "ended",
                                              "message:Can't start convert process."}));
        QVERIFY(!s.batch.results[0].reason.isEmpty());
        QCOMPARE(s.driver.currentIndex(), 0);
        // The name taken for the row is given back.
        QVERIFY(filesIn(s.ws.outDir()).isEmpty());
    }

    // The timer alone notices an end: a tick that reads nothing and finds the
    // child gone judges the row and starts the next one; the end delivered
    // later finds nothing left to do.
    void tickNoticesEnd()
    {
        Setup s;
        const QString pidFile = s.ws.path(QStringLiteral("pid"));
        const QString go = s.ws.path(QStringLiteral("go"));
        s.batch.addRow(s.ws.script(QStringLiteral("a.wma"), "pid " + pidFile.toUtf8() + "\nwaitfor " + go.toUtf8()
                                                             + "\nout 10\nprint size=  1024kB time=1\n"));
        s.batch.addRow(s.ws.hangScript(QStringLiteral("b.wma")));
        s.batch.start();
        QTRY_VERIFY_WITH_TIMEOUT(readPid(pidFile) > 0, 10000);
        const ProcessWatch child(readPid(pidFile));
        s.ws.write(QStringLiteral("go"), "");
        // Ended, without the event loop having seen it.
        QVERIFY(child.gone(10000));
        QSignalSpy rows(&s.driver, &BatchDriver::rowFinished);
        s.driver.TimerTimer();
        QCOMPARE(rows.size(), 1);
        // What it wrote last is shown before the row is judged.
        QCOMPARE(s.batch.progress, QStringLiteral("a.wma 1.05 MB"));
        QCOMPARE(s.batch.outputs(), (QStringList{"a.ogg", ""}));
        QCOMPARE(s.driver.currentIndex(), 1);
        QCOMPARE(s.driver.runningCount(), 1);
        QCoreApplication::processEvents();
        QCOMPARE(rows.size(), 1);
        s.driver.stop();
    }

    // A tick that reads progress text shows it and does not judge the row;
    // the end is handled once, when it is delivered.
    void progressTickDoesNotJudge()
    {
        Setup s;
        const QString go = s.ws.path(QStringLiteral("go"));
        s.batch.addRow(s.ws.script(QStringLiteral("song.wma"), "out 10\nprint size=     512kB time=00:00:01.00 bitrate=1\\r\n"
                                                               "waitfor " + go.toUtf8() + "\n"));
        QSignalSpy rows(&s.driver, &BatchDriver::rowFinished);
        s.batch.start();
        QTRY_COMPARE_WITH_TIMEOUT(roomFileSizes(s.ws.outDir()), QList<qint64>{10}, 10000);
        // Nothing stands at the name until the output is whole.
        QCOMPARE(filesIn(s.ws.outDir()), QStringList());
        QTRY_VERIFY_WITH_TIMEOUT((s.driver.TimerTimer(), !s.batch.progress.isEmpty()), 10000);
        QCOMPARE(s.batch.progress, QStringLiteral("song.wma 524.29 KB"));
        QCOMPARE(rows.size(), 0);
        s.ws.write(QStringLiteral("go"), "");
        QVERIFY(rows.wait(10000));
        QCoreApplication::processEvents();
        s.driver.TimerTimer();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(s.batch.outputs(), QStringList{"song.ogg"});
        QVERIFY(!s.driver.isBatchRunning());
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
        s.batch.addRow(s.ws.script(QStringLiteral("song.wma"), "out 10\n"));
        QVERIFY(s.run());
        QCOMPARE(s.batch.outputs(), QStringList{"song-1.ogg"});
        QVERIFY(!QFileInfo::exists(victim));
        QVERIFY(QFileInfo(s.ws.outDir() + QStringLiteral("/song.ogg")).isSymLink());
    }

    // The converter converts the very input the row checked, however its
    // name is changed while the row converts: on Linux it is given the file
    // by descriptor, and moving the name away and putting another file there
    // changes nothing of what it reads; on Windows the file is held without
    // shared deletion, so that neither can be done at all.
    void inputSwappedWhileConverting()
    {
        Setup s;
        const QString go = s.ws.path(QStringLiteral("go"));
        const QString input = s.ws.script(QStringLiteral("song.wma"), "out 10\nwaitfor " + go.toUtf8() + "\n");
        const QString other = s.ws.script(QStringLiteral("other.wma"), "out 99\n");
        const QString moved = s.ws.path(QStringLiteral("moved.wma"));
        s.batch.addRow(input);
        QSignalSpy rows(&s.driver, &BatchDriver::rowFinished);
        s.batch.start();
        QCOMPARE(s.driver.runningCount(), 1);
        const auto move = [](const QString &from, const QString &to) {
#ifdef Q_OS_WIN
            return MoveFileExW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(from).utf16()),
                               reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(to).utf16()),
                               MOVEFILE_REPLACE_EXISTING)
                   != 0;
#else
            return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
#endif
        };
#ifdef Q_OS_WIN
        QVERIFY(!move(input, moved));
        QVERIFY(!move(other, input));
        QVERIFY(!QFile::remove(input));
#else
        QVERIFY(move(input, moved));
        QVERIFY(move(other, input));
#endif
        s.ws.write(QStringLiteral("go"), "");
        QVERIFY(rows.wait(10000));
        QCOMPARE(s.batch.outputs(), QStringList{"song.ogg"});
        QCOMPARE(QFileInfo(s.ws.outDir() + QStringLiteral("/song.ogg")).size(), 10);
#ifdef Q_OS_WIN
        // Let go of once the converter has ended.
        QVERIFY(move(input, moved));
#endif
    }

    // A row listed with its file's identity converts that file or fails:
    // what was put at its name between listing and start (another file
    // moved over it, a link to another, a FIFO) is never read. A change
    // within the file itself keeps its identity, and a row listed without
    // one takes whatever file is there when it starts.
    void inputChangedAfterListing_data()
    {
        QTest::addColumn<Change>("change");
        QTest::addColumn<bool>("listed");
        // How a failed row's reason begins, and a converted row's output
        // size (0 for a failed row).
        QTest::addColumn<QString>("reason");
        QTest::addColumn<qint64>("size");
        const QString replaced = QStringLiteral("the input was replaced after it was listed");
        QTest::newRow("unchanged") << Change::None << true << QString() << qint64(10);
        QTest::newRow("another file moved over it") << Change::Replaced << true << replaced << qint64(0);
        QTest::newRow("a link to another file put in its place") << Change::LinkToOther << true << replaced << qint64(0);
        QTest::newRow("written to in place") << Change::Appended << true << QString() << qint64(20);
        QTest::newRow("touched") << Change::Touched << true << QString() << qint64(10);
        QTest::newRow("removed") << Change::Removed << true << QStringLiteral("the input cannot be opened: ")
                                 << qint64(0);
        QTest::newRow("a FIFO put in its place") << Change::Fifo << true
                                                 << QStringLiteral("the input is not a regular file") << qint64(0);
        QTest::newRow("replaced, listed without identity") << Change::Replaced << false << QString() << qint64(99);
    }

    void inputChangedAfterListing()
    {
        QFETCH(Change, change);
        QFETCH(bool, listed);
        QFETCH(QString, reason);
        QFETCH(qint64, size);
#ifdef Q_OS_WIN
        if (change == Change::LinkToOther)
            QSKIP(noLinksHere);
        if (change == Change::Fifo)
            QSKIP("Windows has no FIFOs in its file system");
#endif
        Setup s;
        const QString input = s.ws.script(QStringLiteral("song.wma"), "out 10\n");
        const QString other = s.ws.script(QStringLiteral("other.wma"), "out 99\n");
        if (listed)
            s.batch.listRow(input);
        else
            s.batch.addRow(input);
        QCOMPARE(s.batch.rows[0].identity.has_value(), listed);
        const std::filesystem::path path(input.toStdU16String());
        std::error_code error;
        switch (change) {
        case Change::None:
            break;
        case Change::Replaced:
            std::filesystem::rename(std::filesystem::path(other.toStdU16String()), path, error);
            break;
        case Change::LinkToOther:
            std::filesystem::remove(path, error);
            if (!error)
                std::filesystem::create_symlink(std::filesystem::path(other.toStdU16String()), path, error);
            break;
        case Change::Appended: {
            QFile file(input);
            QVERIFY(file.open(QIODevice::Append));
            QCOMPARE(file.write("out 20\n"), 7);
            break;
        }
        case Change::Touched: {
            QFile file(input);
            QVERIFY(file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly));
            QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(3600), QFileDevice::FileModificationTime));
            break;
        }
        case Change::Removed:
            std::filesystem::remove(path, error);
            break;
        case Change::Fifo:
#ifndef Q_OS_WIN
            std::filesystem::remove(path, error);
            QVERIFY(::mkfifo(QFile::encodeName(input).constData(), 0600) == 0);
#endif
            break;
        }
        QVERIFY2(!error, error.message().c_str());

        QVERIFY(s.run());

        const RowResult result = s.batch.results.value(0);
        if (size > 0) {
            QVERIFY2(result.converted(), qPrintable(result.reason));
            QCOMPARE(QFileInfo(s.ws.outDir() + QStringLiteral("/song.ogg")).size(), size);
            return;
        }
        QCOMPARE(result.outcome, RowResult::Outcome::Failed);
        QVERIFY2(result.reason.startsWith(reason), qPrintable(result.reason));
        QCOMPARE(s.batch.messages, QStringList{"Can't convert \"song.wma\"."});
        QCOMPARE(filesIn(s.ws.outDir()), QStringList());
    }

    // Two batches converting into one folder at the same time never pick the
    // same name: each output is placed only where nothing stands.
    void concurrentBatchesTakeDistinctNames()
    {
        Setup first;
        BatchDriver other(first.ws.config());
        BatchRecorder otherWindow(other);
        otherWindow.folder = first.ws.outDir();
        first.batch.addRow(first.ws.script(QStringLiteral("a/song.wma"), "sleep 100\nout 10\n"));
        otherWindow.addRow(first.ws.script(QStringLiteral("b/song.wma"), "sleep 100\nout 20\n"));
        QSignalSpy firstEnded(&first.driver, &BatchDriver::batchEnded);
        QSignalSpy otherEnded(&other, &BatchDriver::batchEnded);
        first.batch.start();
        otherWindow.start();
        QVERIFY(firstEnded.wait(10000) || !firstEnded.isEmpty());
        QVERIFY(!otherEnded.isEmpty() || otherEnded.wait(10000));
        // Whichever finishes first has the plain name; the other takes the
        // next one at its placement, and each name holds its own output.
        const QStringList names = first.batch.outputs() + otherWindow.outputs();
        QCOMPARE(QSet<QString>(names.begin(), names.end()), (QSet<QString>{"song.ogg", "song-1.ogg"}));
        QCOMPARE(QFileInfo(first.ws.outDir() + u'/' + first.batch.outputs().at(0)).size(), 10);
        QCOMPARE(QFileInfo(first.ws.outDir() + u'/' + otherWindow.outputs().at(0)).size(), 20);
    }

    // Destroying the driver stops a running child and removes what it had
    // written; the output of a child that has ended is left alone.
    void destroyingDriverStopsChild()
    {
        Workspace ws;
        auto driver = std::make_unique<BatchDriver>(ws.config());
        BatchRecorder batch(*driver);
        batch.folder = ws.outDir();
        const QString pidFile = ws.path(QStringLiteral("pid"));
        batch.addRow(ws.script(QStringLiteral("a.wma"), "out 10\n"));
        batch.addRow(ws.hangScript(QStringLiteral("b.wma"), 50, pidFile));
        QSignalSpy rows(driver.get(), &BatchDriver::rowFinished);
        batch.start();
        QVERIFY(rows.wait(10000));
        QTRY_VERIFY_WITH_TIMEOUT(readPid(pidFile) > 0, 10000);
        const qint64 pid = readPid(pidFile);
        driver.reset();
        QTRY_VERIFY_WITH_TIMEOUT(processGone(pid), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(filesIn(ws.outDir()), QStringList{"a.ogg"}, 10000);
        QCOMPARE(rows.size(), 1);
    }

    // An output is never readable by more people than its input: a private
    // input's output in a shared folder is private too.
    void outputNoMoreReadableThanInput()
    {
#ifdef Q_OS_WIN
        QSKIP("Windows gives a new file its folder's access list");
#else
        Setup s;
        const QString secret = s.ws.script(QStringLiteral("secret.wma"), "out 10\n");
        const QString open = s.ws.script(QStringLiteral("open.wma"), "out 10\n");
        QVERIFY(QFile::setPermissions(secret, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QVERIFY(QFile::setPermissions(open, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                                | QFileDevice::ReadOther));
        s.batch.addRow(secret);
        s.batch.addRow(open);
        const mode_t umask = ::umask(022);
        const bool ran = s.run();
        ::umask(umask);
        QVERIFY(ran);
        const auto readers = [&s](const char *name) {
            return QFile::permissions(s.ws.outDir() + u'/' + QLatin1String(name))
                   & (QFileDevice::ReadGroup | QFileDevice::ReadOther);
        };
        QCOMPARE(readers("secret.ogg"), QFileDevice::Permissions());
        QCOMPARE(readers("open.ogg"), QFileDevice::ReadGroup | QFileDevice::ReadOther);
#endif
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
            s.batch.addRow(script + QStringLiteral("#%1").arg(i));
        for (int i = 0; i < rows; ++i)
            QFile::link(script, s.batch.rows[i].path);
        const int before = openHandleCount();
        QVERIFY(s.run(120000));
        QCoreApplication::processEvents();
        QCOMPARE(filesIn(s.ws.outDir()).size(), rows);
        QTRY_COMPARE_WITH_TIMEOUT(openHandleCount(), before, 10000);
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
        s.batch.addRow(s.ws.script(QStringLiteral("a.wma"), lines));
        QVERIFY(s.run());
        QCOMPARE(s.batch.outputs(), QStringList{output});
        QCOMPARE(filesIn(s.ws.outDir()), output.isEmpty() ? QStringList() : QStringList{output});
        QCOMPARE(s.batch.messages.size(), output.isEmpty() ? 1 : 0);
    }

    // A child that floods its output does not grow the program's memory:
    // only the last chunk since the previous tick is kept.
    void floodKeepsMemoryBounded()
    {
        Setup s;
        s.batch.addRow(s.ws.script(QStringLiteral("flood.wma"),
                                    "fill 150000000\nprint size=  2kB time=1\\r\nout 10\n"));
        const bool measured = resetPeakResident();
        const qint64 before = peakResidentKiB();
        QVERIFY(s.run(120000));
        QCOMPARE(s.batch.outputs(), QStringList{"flood.ogg"});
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
            s.batch.jobs = jobs;
            for (const auto &[path, lines] : rows)
                s.batch.addRow(s.ws.script(path, lines));
            int running = 0;
            connect(&s.driver, &BatchDriver::rowStarted, [&] { mostAtOnce = std::max(mostAtOnce, ++running); });
            connect(&s.driver, &BatchDriver::rowFinished, [&](int row, const RowResult &result) {
                --running;
                if (result.converted())
                    QCOMPARE(fileNamePart(result.output), s.batch.rows[row].output);
            });
            QVERIFY(s.run());
            outputs[jobs] = s.batch.outputs();
            for (const QString &name : filesIn(s.ws.outDir()))
                files[jobs] << name + u':' + QString::number(QFileInfo(s.ws.outDir() + u'/' + name).size());
            messages[jobs] = s.batch.messages;
            messages[jobs].sort();
            QCOMPARE(s.driver.runningCount(), 0);
        }
        QCOMPARE(outputs[1], (QStringList{"song.ogg", "song-1.ogg", "", "song-2.ogg", "d.ogg", "", "song-3.ogg"}));
        QCOMPARE(outputs[3], outputs[1]);
        QCOMPARE(files[3], files[1]);
        QCOMPARE(messages[3], messages[1]);
        QVERIFY(mostAtOnce >= 2);
    }

    // Largest first: rows start by decreasing input size, yet every output
    // gets the name list order gives it, also among rows of one name.
    void largestFirstKeepsListNames()
    {
        Setup s;
        s.batch.jobs = 2;
        s.batch.largestFirst = true;
        QByteArray padding(4000, '#');
        const QList<QPair<QString, QByteArray>> rows{{"A/song.wma", "out 1\n"},
                                                     {"small.wma", "out 2\n"},
                                                     {"B/song.wma", "out 3\n" + padding},
                                                     {"C/song.wma", "out 4\n" + padding + padding},
                                                     {"mid.wma", "out 5\n" + padding.left(2000)}};
        for (const auto &[path, lines] : rows)
            s.batch.addRow(s.ws.script(path, lines));
        QSignalSpy started(&s.driver, &BatchDriver::rowStarted);
        QVERIFY(s.run());
        QStringList order;
        for (const QList<QVariant> &args : started)
            order << s.batch.rows.at(args.at(0).toInt()).path.mid(s.ws.path(QString()).size());
        QCOMPARE(order, (QStringList{"C/song.wma", "B/song.wma", "mid.wma", "A/song.wma", "small.wma"}));
        QCOMPARE(s.batch.outputs(), (QStringList{"song.ogg", "small.ogg", "song-1.ogg", "song-2.ogg", "mid.ogg"}));
        for (int row = 0; row < rows.size(); ++row)
            QCOMPARE(QFileInfo(s.ws.outDir() + u'/' + s.batch.outputs().at(row)).size(), row + 1);
        // One job keeps list order.
        Setup one;
        one.batch.largestFirst = true;
        for (const auto &[path, lines] : rows)
            one.batch.addRow(one.ws.script(path, lines));
        QSignalSpy startedOne(&one.driver, &BatchDriver::rowStarted);
        QVERIFY(one.run());
        QCOMPARE(startedOne.at(0).at(0).toInt(), 0);
        QCOMPARE(startedOne.at(4).at(0).toInt(), 4);
    }

    // Rows with subfolders get them made under the output folder and take
    // free names there; a subfolder that cannot be made fails its rows as a
    // refusal of that folder, with the system's reason.
    void subfolders()
    {
        Setup s;
        s.ws.write(QStringLiteral("out/A/Album/01 Intro.ogg"), "the user's");
        s.ws.write(QStringLiteral("out/blocked"), "a file where a folder would go");
        s.batch.addRow(s.ws.script(QStringLiteral("in/A/Album/01 Intro.wma"), "out 10\n"), QStringLiteral("A/Album"));
        s.batch.addRow(s.ws.script(QStringLiteral("in/B/01 Intro.wma"), "out 20\n"), QStringLiteral("B"));
        s.batch.addRow(s.ws.script(QStringLiteral("in/C/x.wma"), "out 30\n"), QStringLiteral("blocked/C"));
        s.batch.addRow(s.ws.script(QStringLiteral("in/top.wma"), "out 40\n"));
        QVERIFY(s.run());
        QCOMPARE(s.batch.outputs(), (QStringList{"01 Intro-1.ogg", "01 Intro.ogg", "", "top.ogg"}));
        QCOMPARE(QFileInfo(s.ws.outDir() + QStringLiteral("/A/Album/01 Intro-1.ogg")).size(), 10);
        QCOMPARE(QFileInfo(s.ws.outDir() + QStringLiteral("/B/01 Intro.ogg")).size(), 20);
        QCOMPARE(QFileInfo(s.ws.outDir() + QStringLiteral("/top.ogg")).size(), 40);
        QVERIFY(s.batch.results[2].outputRefused);
        QCOMPARE(s.batch.results[2].outputFolder, QDir::toNativeSeparators(s.ws.outDir() + QStringLiteral("/blocked/C")));
        QVERIFY(!s.batch.results[2].reason.isEmpty());
        QCOMPARE(s.batch.messages, QStringList{"Can't convert \"x.wma\"."});
    }

    // A stop with several children running ends them all, removes what they
    // had written, keeps what was already converted and starts nothing more.
    void stopWithSeveralRunning()
    {
        Setup s;
        s.batch.jobs = 3;
        s.batch.addRow(s.ws.script(QStringLiteral("done.wma"), "out 10\n"));
        QStringList pidFiles;
        for (int i = 0; i < 3; ++i) {
            pidFiles << s.ws.path(QStringLiteral("pid%1").arg(i));
            s.batch.addRow(s.ws.hangScript(QStringLiteral("hang%1.wma").arg(i), 50, pidFiles.last()));
        }
        s.batch.addRow(s.ws.script(QStringLiteral("never.wma"), "out 10\n"));
        QSignalSpy started(&s.driver, &BatchDriver::rowStarted);
        QSignalSpy ended(&s.driver, &BatchDriver::batchEnded);
        s.batch.start();
        QTRY_COMPARE_WITH_TIMEOUT(started.size(), 4, 10000);
        QList<qint64> pids;
        for (const QString &file : pidFiles) {
            QTRY_VERIFY_WITH_TIMEOUT(readPid(file) > 0, 10000);
            pids << readPid(file);
        }
        s.driver.stop();
        // Nothing waited on a kill: the batch is over at once, and the
        // children and their partial outputs go in the background.
        QCOMPARE(ended.size(), 1);
        QVERIFY(!s.driver.isBatchRunning());
        QVERIFY(s.driver.wasStopped());
        QCOMPARE(s.driver.runningCount(), 0);
        for (qint64 pid : pids)
            QTRY_VERIFY_WITH_TIMEOUT(processGone(pid), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(filesIn(s.ws.outDir()), QStringList{"done.ogg"}, 10000);
        QCOMPARE(s.batch.outputs(), (QStringList{"done.ogg", "", "", "", ""}));
        QCOMPARE(s.batch.events.filter(QStringLiteral("stopped:")).size(), 3);
        QVERIFY(s.batch.messages.isEmpty());
        QCoreApplication::processEvents();
        QCOMPARE(started.size(), 4);
        QCOMPARE(ended.size(), 1);
    }

    // A stop that arrives while rows fail before any child starts (seen here
    // from inside the first failure's message) ends the batch there.
    void stopWhileRowsFailBeforeAnyStart()
    {
        Setup s;
        s.ws.write(QStringLiteral("out/blocked"), "a file");
        for (char letter : {'a', 'b', 'c'})
            s.batch.addRow(s.ws.script(QStringLiteral("%1.wma").arg(letter), "out 10\n"), QStringLiteral("blocked"));
        s.batch.addRow(s.ws.script(QStringLiteral("ok.wma"), "out 10\n"));
        s.batch.onMessage = [&s](const QString &) { s.driver.stop(); };
        QSignalSpy started(&s.driver, &BatchDriver::rowStarted);
        QSignalSpy ended(&s.driver, &BatchDriver::batchEnded);
        s.batch.start();
        QCOMPARE(s.batch.messages.size(), 1);
        QCOMPARE(started.size(), 0);
        QCOMPARE(ended.size(), 1);
        QVERIFY(!s.driver.isBatchRunning());
        QCOMPARE(filesIn(s.ws.outDir()), QStringList{"blocked"});
        QCOMPARE(s.batch.events.last(), QStringLiteral("ended"));
    }

    // A folder that refuses the file fails the row after one try, with the
    // system's reason, instead of trying every numbered name.
    void refusedNameFailsAtOnce()
    {
        Setup s;
        // A file where the row's folder would be made: the output folder
        // refuses the row's file there.
        s.ws.write(QStringLiteral("out/blocked"), "a file");
        s.batch.addRow(s.ws.script(QStringLiteral("first.wma"), "out 10\n"), QStringLiteral("blocked"));
        s.batch.addRow(s.ws.script(QStringLiteral("ok.wma"), "out 10\n"));
        QVERIFY(s.run());
        QVERIFY(s.batch.results[0].outputRefused);
        QVERIFY(!s.batch.results[0].reason.isEmpty());
        QVERIFY(!s.batch.results[1].outputRefused);
        QCOMPARE(s.batch.outputs(), (QStringList{"", "ok.ogg"}));
        QCOMPARE(s.batch.messages, QStringList{"Can't convert \"first.wma\"."});
    }

    // A child that has ended by itself, though its end is not yet handled,
    // is not taken for stopped: its complete output stays and is credited.
    void stopLeavesChildThatEndedByItself()
    {
        Setup s;
        const QString pidFile = s.ws.path(QStringLiteral("pid"));
        const QString go = s.ws.path(QStringLiteral("go"));
        s.batch.addRow(s.ws.script(QStringLiteral("quick.wma"),
                                   "pid " + pidFile.toUtf8() + "\nwaitfor " + go.toUtf8() + "\nout 10\n"));
        s.batch.addRow(s.ws.script(QStringLiteral("never.wma"), "out 10\n"));
        QSignalSpy rows(&s.driver, &BatchDriver::rowFinished);
        s.batch.start();
        QTRY_VERIFY_WITH_TIMEOUT(readPid(pidFile) > 0, 10000);
        // Wait for the exit without letting the event loop see it.
        const ProcessWatch child(readPid(pidFile));
        QVERIFY2(child.valid(), "the child must be watchable to wait for it without the event loop");
        s.ws.write(QStringLiteral("go"), "");
        QVERIFY(child.gone(10000));
        QCOMPARE(s.driver.runningCount(), 1);
        s.driver.stop();
        QCOMPARE(filesIn(s.ws.outDir()), QStringList{"quick.ogg"});
        QCOMPARE(QFileInfo(s.ws.outDir() + QStringLiteral("/quick.ogg")).size(), 10);
        QCOMPARE(s.batch.outputs(), (QStringList{"quick.ogg", ""}));
        QCOMPARE(rows.size(), 1);
    }

    // The output folder is a link that is repointed while a row converts,
    // and the new folder holds the user's file of the same name: that file
    // is never removed nor taken for the output, and nothing is placed in
    // either folder (the name would no longer lead to it).
    void swappedOutputFolder_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<QStringList>("leftInFirst");
        QTest::newRow("child fails") << "exit 1" << QStringList();
        QTest::newRow("child succeeds") << "exit 0" << QStringList();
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
        s.batch.folder = link;
        const QString go = s.ws.path(QStringLiteral("go"));
        const QByteArray finish = ending == QStringLiteral("stop") ? QByteArray("hang\n") : ending.toUtf8() + '\n';
        s.batch.addRow(s.ws.script(QStringLiteral("song.wma"), "out 50\nwaitfor " + go.toUtf8() + '\n' + finish));
        QSignalSpy ended(&s.driver, &BatchDriver::batchEnded);
        s.batch.start();
        QVERIFY(s.driver.isBatchRunning());
        // The child has opened and written its output before the swap, as
        // ffmpeg does at its start.
        QTRY_COMPARE_WITH_TIMEOUT(roomFileSizes(s.ws.path(QStringLiteral("first"))), QList<qint64>{50}, 10000);

        const QString users = s.ws.write(QStringLiteral("second/song.ogg"), "the user's own file");
        QVERIFY(QFile::remove(link));
        QVERIFY(QFile::link(s.ws.path(QStringLiteral("second")), link));
        if (ending == QStringLiteral("stop")) {
            s.driver.stop();
            QTRY_COMPARE_WITH_TIMEOUT(filesIn(s.ws.path(QStringLiteral("first"))), leftInFirst, 10000);
        } else {
            s.ws.write(QStringLiteral("go"), "");
            QVERIFY(ended.wait(10000));
        }
        QFile file(users);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("the user's own file"));
        QCOMPARE(s.batch.outputs(), QStringList{QString()});
        QCOMPARE(filesIn(s.ws.path(QStringLiteral("first"))), leftInFirst);
        QVERIFY(!s.driver.isBatchRunning());
    }
};

QTEST_GUILESS_MAIN(TestBatchDriver)
#include "tst_batchdriver.moc"
