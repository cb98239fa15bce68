// A row's life through its states, with the real converter and tag reader:
// what the output holds when its name is swapped under it, and when the
// batch stops after the converter has ended.

#include "conversion.h"
#include "ffmpegtools.h"
#include "tagcopy.h"
#include "tagtools.h"
#include "testsupport.h"

#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QTest>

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
    Conversion conversion;
    QSignalSpy finished{&conversion, &Conversion::finished};
    QString gate = ws.path(QStringLiteral("gate"));

    // Starts converting input to out/<name>, the reader held at its gate.
    bool start(const QString &input, const QString &name, bool wmaToOgg)
    {
        conversion.tagReader().setProgram(gatedReader(ws, gate));
        auto output = std::make_unique<ReservedFile>();
        if (output->reserve(ws.path(QStringLiteral("out/") + name)) != ReservedFile::Result::Reserved)
            return false;
        const QString converter = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
        conversion.start({converter, input, std::move(output), wmaToOgg, {}, nullptr});
        return true;
    }
    void openGate() { ws.write(QStringLiteral("gate"), {}); }
    RowResult result() const { return finished.first().first().value<RowResult>(); }
};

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

    // The output is replaced by a link to another file while the reader
    // reads: that file's content never reaches the output folder, nothing
    // of it is touched, and the row says why it failed.
    void outputSwappedWhileReading_data()
    {
        QTest::addColumn<bool>("wmaToOgg");
        QTest::newRow("WMA to OGG") << true;
        QTest::newRow("OGG to WMA") << false;
    }

    void outputSwappedWhileReading()
    {
        QFETCH(bool, wmaToOgg);
        Row row;
        const QString input = row.ws.path(wmaToOgg ? "in.wma" : "in.ogg");
        QVERIFY(makeMedia(input, {"-f", "lavfi", "-i", "sine=d=1", "-c:a", wmaToOgg ? "wmav2" : "libvorbis",
                                  "-metadata", "title=Mine"}));
        const QString victim = row.ws.write(QStringLiteral("victim"), "someone else's file");
        const QString name = wmaToOgg ? "in.ogg" : "in.wma";
        QVERIFY(row.start(input, name, wmaToOgg));
        // The converter ends; the reader is still held at its gate.
        QTRY_COMPARE_WITH_TIMEOUT(row.conversion.state(), Conversion::State::Reading, 30000);
        const QString output = row.ws.path("out/" + name);
        QVERIFY(QFile::remove(output));
        QVERIFY(QFile::link(victim, output));
        row.openGate();
        QVERIFY(row.finished.wait(30000));
        const RowResult result = row.result();
        QVERIFY(!result.converted());
        QCOMPARE(result.reason, QStringLiteral("the output file was moved or replaced while it was written"));
        QCOMPARE(filesIn(row.ws.outDir()), QStringList{name});
        QCOMPARE(QFileInfo(output).symLinkTarget(), victim);
        QFile check(victim);
        QVERIFY(check.open(QIODevice::ReadOnly));
        QCOMPARE(check.readAll(), QByteArray("someone else's file"));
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
        QVERIFY(row.start(input, name, wmaToOgg));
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

    // The tag writer goes only through its hold on the output: a name
    // swapped for a link, or for another file, before or just before the
    // tagged copy takes its place, leaves both files as they were and no
    // copy behind.
    void tagWriteHeldByIdentity_data()
    {
        QTest::addColumn<bool>("link");
        QTest::newRow("link to another file") << true;
        QTest::newRow("another file") << false;
    }

    void tagWriteHeldByIdentity()
    {
        QFETCH(bool, link);
        Workspace ws(true);
        const QString output = ws.path(QStringLiteral("out/song.ogg"));
        QVERIFY(makeMedia(output, {"-f", "lavfi", "-i", "sine=d=1", "-c:a", "libvorbis"}));
        const QString victim = ws.path(QStringLiteral("victim.ogg"));
        QVERIFY(QFile::copy(output, victim));
        ReservedFile held;
        QVERIFY(held.adopt(output));
        QVERIFY(QFile::rename(output, ws.path(QStringLiteral("moved.ogg"))));
        QVERIFY(link ? QFile::link(victim, output) : QFile::copy(victim, output));
        TagSet tags;
        tags.family = TagFamily::Ogg;
        tags.fields = {{"TITLE", {"Not here"}}};
        QString reason;
        QVERIFY(!writeTagSet(tags, held, nullptr, &reason));
        QCOMPARE(reason, QStringLiteral("the output file was moved or replaced"));
        QVERIFY(!readTags(victim).tags.contains("TITLE"));
        QVERIFY(!readTags(output).tags.contains("TITLE"));
        QCOMPARE(filesIn(ws.outDir()), QStringList{"song.ogg"});

        // The last look, in the replacement itself.
        ReservedFile second;
        QVERIFY(second.adopt(ws.path(QStringLiteral("moved.ogg"))));
        auto temp = std::make_unique<QTemporaryFile>(ws.path(QStringLiteral("out/.tagged.XXXXXX")));
        QVERIFY(temp->open());
        temp->write("tagged copy");
        // Moved away rather than removed, so that its inode is not reused.
        QVERIFY(QFile::rename(ws.path(QStringLiteral("moved.ogg")), ws.path(QStringLiteral("gone.ogg"))));
        QVERIFY(QFile::copy(victim, ws.path(QStringLiteral("moved.ogg"))));
        QVERIFY(!second.replaceWith(std::move(temp), &reason));
        QCOMPARE(reason, QStringLiteral("the output file was moved or replaced"));
        QCOMPARE(filesIn(ws.outDir()), QStringList{"song.ogg"});
        QCOMPARE(QFileInfo(ws.path(QStringLiteral("moved.ogg"))).size(), QFileInfo(victim).size());
    }
};

QTEST_GUILESS_MAIN(TestConversion)
#include "tst_conversion.moc"
