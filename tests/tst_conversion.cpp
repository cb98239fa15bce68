// A row's life through its states, with the real converter and tag reader:
// what lands at the output's name when names change under the row, when
// the disk refuses the tags, and when the batch stops after the converter
// has ended.

#include "conversion.h"
#include "ffmpegtools.h"
#include "tagcopy.h"
#include "tagtools.h"
#include "testsupport.h"

#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QDir>
#include <QElapsedTimer>
#include <QTest>

#include <cerrno>
#include <csignal>
#ifndef Q_OS_WIN
#include <sys/resource.h>
#endif

namespace {

// A reader that waits for a gate file before it reads, so that a test can
// act while a row is in its reading state.
QString gatedReader(const Workspace &ws, const QString &gate)
{
    const QString program = ws.write(QStringLiteral("gated-reader"),
                                     "#!/bin/sh\nwhile [ ! -e '" + QFile::encodeName(gate)
                                         + "' ]; do sleep 0.02; done\nexec '"
                                         + QFile::encodeName(TagReaderProcess::defaultProgram()) + "'\n");
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return program;
}

struct Row {
    Workspace ws{true};
    std::shared_ptr<OutputClaimer> claimer = std::make_shared<OutputClaimer>();
    Conversion conversion;
    QSignalSpy finished{&conversion, &Conversion::finished};
    QString gate = ws.path(QStringLiteral("gate"));

    // Starts converting input into out/, the reader held at its gate; the
    // system's ffmpeg converts unless another converter is given.
    bool start(const QString &input, bool wmaToOgg, QString converter = {})
    {
        conversion.tagReader().setProgram(gatedReader(ws, gate));
        if (!claimer->open({ws.outDir(), wmaToOgg, false, outputSettingsText(wmaToOgg, {}), 100}))
            return false;
        OutputClaimer::Outcome claimed = claimer->claim(input, QString());
        if (!claimed.claim)
            return false;
        if (converter.isEmpty())
            converter = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
        conversion.start({converter, input, std::nullopt, wmaToOgg, {}, outputSettingsText(wmaToOgg, {}), claimer,
                          std::move(*claimed.claim)});
        return true;
    }
    void openGate() { ws.write(QStringLiteral("gate"), {}); }
    RowResult result() const { return finished.first().first().value<RowResult>(); }
    // The files of the run's room, wherever it is in out/.
    QStringList roomFiles() const
    {
        QStringList files;
        for (const QString &room : QDir(ws.outDir()).entryList({OutputRoom::namePrefix() + u'*'},
                                                               QDir::Dirs | QDir::Hidden))
            files += filesIn(ws.outDir() + u'/' + room);
        files.removeAll(QStringLiteral("lock"));
        return files;
    }
};

#ifndef Q_OS_WIN
// Files this process writes may not grow past bytes while it lives, as if
// the disk were full there; the signal such a write raises is ignored, so
// the write fails with EFBIG instead.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, m_old.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_handler);
    }

private:
    rlimit m_old{};
    void (*m_handler)(int) = nullptr;
};
#endif

} // namespace

class TestConversion : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
            QSKIP("no ffmpeg");
    }

    // Nothing stands at the output's name until it is whole: a link to
    // another file planted there while the row converts (someone who can
    // write in the output folder) is never written through, and the output
    // takes the next free name in one step.
    void nameTakenWhileConverting_data()
    {
        QTest::addColumn<bool>("wmaToOgg");
        QTest::newRow("WMA to OGG") << true;
        QTest::newRow("OGG to WMA") << false;
    }

    void nameTakenWhileConverting()
    {
        QFETCH(bool, wmaToOgg);
        Row row;
        const QString input = row.ws.path(wmaToOgg ? "in.wma" : "in.ogg");
        QVERIFY(makeMedia(input, {"-f", "lavfi", "-i", "sine=d=1", "-c:a", wmaToOgg ? "wmav2" : "libvorbis",
                                  "-metadata", "title=Mine"}));
        const QString victim = row.ws.write(QStringLiteral("victim"), "someone else's file");
        const QString name = wmaToOgg ? "in.ogg" : "in.wma";
        QVERIFY(row.start(input, wmaToOgg));
        // The converter ends; the reader is still held at its gate.
        QTRY_COMPARE_WITH_TIMEOUT(row.conversion.state(), Conversion::State::Reading, 30000);
        QCOMPARE(filesIn(row.ws.outDir()), QStringList());
        const QString planted = row.ws.path("out/" + name);
        QVERIFY(QFile::link(victim, planted));
        row.openGate();
        QVERIFY(row.finished.wait(30000));
        const RowResult result = row.result();
        QVERIFY2(result.converted(), qPrintable(result.reason));
        QCOMPARE(fileNamePart(result.output), wmaToOgg ? QStringLiteral("in-1.ogg") : QStringLiteral("in-1.wma"));
        QCOMPARE(readTags(result.output).tags.value("TITLE"), QStringList{"Mine"});
        QCOMPARE(QFileInfo(planted).symLinkTarget(), victim);
        QFile check(victim);
        QVERIFY(check.open(QIODevice::ReadOnly));
        QCOMPARE(check.readAll(), QByteArray("someone else's file"));
        QCOMPARE(row.roomFiles(), QStringList());
    }

    // The converter reads the file this program opened and checked: the
    // input's name swapped for a link to another (private) file as soon as
    // the converter was started changes nothing of what it converts.
    void inputSwappedAfterStart()
    {
#ifdef Q_OS_WIN
        QSKIP("Windows holds the input's name instead");
#endif
        Row row;
        const QString input = row.ws.path("in.wma");
        QVERIFY(makeMedia(input, {"-f", "lavfi", "-i", "sine=d=1", "-c:a", "wmav2"}));
        const QString secret = row.ws.path("secret.wma");
        QVERIFY(makeMedia(secret, {"-f", "lavfi", "-i", "sine=d=4", "-c:a", "wmav2"}));
        QVERIFY(row.start(input, true));
        QVERIFY(QFile::rename(input, row.ws.path("moved.wma")));
        QVERIFY(QFile::link(secret, input));
        row.openGate();
        QVERIFY(row.finished.wait(30000));
        const RowResult result = row.result();
        QVERIFY2(result.converted(), qPrintable(result.reason));
        const double seconds = audioDuration(result.output);
        QVERIFY2(seconds > 0.5 && seconds < 1.5, qPrintable(QString::number(seconds)));
    }

    // A tag write that the disk refuses (here a file size limit, as a full
    // disk would) fails the row with the system's reason, and nothing is
    // placed: no tagless output at the name, nothing left in the room.
    void refusedTagWritePlacesNothing()
    {
#ifdef Q_OS_WIN
        QSKIP("no file size limit to set on Windows");
#endif
        Row row;
        const QString input = row.ws.path("in.wma");
        QVERIFY(makeMedia(input, {"-f", "lavfi", "-i", "sine=d=2", "-c:a", "wmav2", "-metadata", "title=Mine"}));
        QVERIFY(row.start(input, true));
        QTRY_COMPARE_WITH_TIMEOUT(row.conversion.state(), Conversion::State::Reading, 30000);
        {
            const FileSizeLimit limit(1000);
            row.openGate();
            QVERIFY(row.finished.wait(30000));
        }
        const RowResult result = row.result();
        QVERIFY(!result.converted());
        QVERIFY2(result.reason.contains(qt_error_string(EFBIG)), qPrintable(result.reason));
        QCOMPARE(filesIn(row.ws.outDir()), QStringList());
        QCOMPARE(row.roomFiles(), QStringList());
    }

    // A stop that finds the converter ended: the output is kept, and the
    // result says the tags whose answer had not come were not copied; the
    // output holds no tag it does not claim.
    void stopAfterConverterEnded_data()
    {
        QTest::addColumn<bool>("wmaToOgg");
        QTest::newRow("tagged WMA") << true;
        QTest::newRow("tagged Ogg") << false;
    }

    void stopAfterConverterEnded()
    {
        QFETCH(bool, wmaToOgg);
        Row row;
        const QString input = row.ws.path(wmaToOgg ? "in.wma" : "in.ogg");
        QVERIFY(makeMedia(input, {"-f", "lavfi", "-i", "sine=d=1", "-c:a", wmaToOgg ? "wmav2" : "libvorbis"}));
        QVERIFY(writeTags(input, {{"TITLE", {"Tagged"}}, {"ARTIST", {"Someone"}}}));
        const QString name = wmaToOgg ? "in.ogg" : "in.wma";
        QVERIFY(row.start(input, wmaToOgg));
        // The converter ends; the reader is still held at its gate.
        QTRY_COMPARE_WITH_TIMEOUT(row.conversion.state(), Conversion::State::Reading, 30000);
        row.conversion.stop();
        QCOMPARE(row.finished.size(), 1);
        const RowResult result = row.result();
        QVERIFY(result.converted());
        QVERIFY(!result.tagsCopied);
        QCOMPARE(result.tagsReason, QStringLiteral("the batch was stopped"));
        const ReadTags out = readTags(row.ws.path("out/" + name));
        QVERIFY(out.readable);
        QVERIFY(!out.tags.contains("ARTIST"));
        QCOMPARE(row.conversion.state(), Conversion::State::Done);
    }

    // A stop while a huge tag set is being written (300,000 names, seconds
    // of work) ends the row at once as stopped: the write is abandoned,
    // nothing is placed, the room is emptied, and the write's end, should
    // it have been on its way, changes nothing.
    void stopWhileWritingTags()
    {
        Row row;
        QVERIFY(QDir().mkpath(row.ws.path(QStringLiteral("names"))));
        const QString input = makeNamesWma(row.ws.path(QStringLiteral("names")), 300000);
        QVERIFY(!input.isEmpty());
        const QString converter = writeToneConverter(row.ws.path(QStringLiteral("tone")));
        QVERIFY(row.start(input, true, converter));
        QTRY_COMPARE_WITH_TIMEOUT(row.conversion.state(), Conversion::State::Reading, 30000);
        row.openGate();
        QTRY_COMPARE_WITH_TIMEOUT(row.conversion.state(), Conversion::State::WritingTags, 60000);
        // The copy being written stands beside the converted file.
        QCOMPARE(row.roomFiles().size(), 2);
        QElapsedTimer clock;
        clock.start();
        row.conversion.stop();
        qInfo("the stop took %lld ms", qint64(clock.elapsed()));
        QCOMPARE(row.finished.size(), 1);
        const RowResult result = row.result();
        QCOMPARE(result.outcome, RowResult::Outcome::Stopped);
        QCOMPARE(row.conversion.state(), Conversion::State::Done);
        QCoreApplication::processEvents();
        QCOMPARE(row.finished.size(), 1);
        QCOMPARE(filesIn(row.ws.outDir()), QStringList());
        QCOMPARE(row.roomFiles(), QStringList());
    }

};

QTEST_GUILESS_MAIN(TestConversion)
#include "tst_conversion.moc"
