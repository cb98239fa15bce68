// Update mode: which outputs a second run takes as done, which it replaces
// and which it passes over. The fake converter copies a real WMA (made once
// by ffmpeg) to its output, so the record goes into a real ASF structure;
// one real conversion each way shows it in the formats as ffmpeg writes them.
#include "batchdriver.h"
#include "completionrecord.h"
#include "ffmpegtools.h"
#include "tagtools.h"
#include "testsupport.h"

#include <QDateTime>
#include <QTest>

namespace {

struct FileState {
    qint64 size = 0;
    QDateTime modified;
    std::optional<FileId> id;
    bool operator==(const FileState &) const = default;
};

FileState stateOf(const QString &path)
{
    const QFileInfo info(path);
    return {info.size(), info.lastModified(), regularFileIdAt(path)};
}

// Makes the file at path look changed to a size and time check: one byte
// more and a time a minute later.
void change(const QString &path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::Append));
    file.write("x");
    file.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime);
}

// How the record of the output at path stands towards input as it is now.
RecordMatch judged(const QString &path, const QString &input, bool wmaToOgg = true)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return RecordMatch::NotOurs;
    return matchRecord(readCompletionRecord(file), *CompletionRecord::ofInput(input, outputSettingsText(wmaToOgg, {})));
}

} // namespace

class TestUpdate : public QObject
{
    Q_OBJECT

    QTemporaryDir m_media;
    QString m_wma;

    // Setup with three inputs, copies of the WMA tone, converted once in full.
    struct Library : DriverSetup {
        explicit Library(const QString &wma, bool real = false) : DriverSetup(real)
        {
            for (const char *name : {"A/one.wma", "A/two.wma", "B/three.wma"}) {
                const QString path = ws.path(QStringLiteral("in/") + QLatin1String(name));
                QDir().mkpath(QFileInfo(path).path());
                QFile::copy(wma, path);
                batch.addRow(path, QFileInfo(path).dir().dirName());
            }
        }
        QString out(const QString &relative) const { return ws.outDir() + u'/' + relative; }
        // Runs again in update mode.
        bool update()
        {
            batch.events.clear();
            batch.messages.clear();
            batch.update = true;
            return run();
        }
        QStringList started() const { return batch.events.filter(QStringLiteral("started:")); }
        QStringList upToDate() const { return batch.events.filter(QStringLiteral("uptodate:")); }
    };

private slots:
    void initTestCase()
    {
        if (!ffmpegAvailable())
            QSKIP("ffmpeg is needed to make the WMA input");
        m_wma = m_media.filePath(QStringLiteral("tone.wma"));
        QVERIFY(makeTone(m_wma, QStringLiteral("wmav2"), {"-metadata", "title=Tone"}));
    }

    // A rerun after a full run starts nothing; after an interrupted one only
    // what is left, at the plain names.
    void rerunConvertsOnlyWhatIsLeft()
    {
        Library lib(m_wma);
        lib.batch.rows.removeLast();
        QVERIFY(lib.run());
        QCOMPARE(lib.batch.outputs(), (QStringList{"one.ogg", "two.ogg"}));
        const FileState one = stateOf(lib.out(QStringLiteral("A/one.ogg")));
        QVERIFY(!readTags(lib.out(QStringLiteral("A/one.ogg"))).record.isEmpty());

        lib.batch.addRow(lib.ws.path(QStringLiteral("in/B/three.wma")), QStringLiteral("B"));
        QVERIFY(lib.update());
        QCOMPARE(lib.started(), QStringList{"started:three.wma"});
        QCOMPARE(lib.upToDate(), (QStringList{"uptodate:one.wma", "uptodate:two.wma"}));
        QCOMPARE(lib.batch.outputs(), (QStringList{"one.ogg", "two.ogg", "three.ogg"}));
        QCOMPARE(stateOf(lib.out(QStringLiteral("A/one.ogg"))), one);

        QVERIFY(lib.update());
        QCOMPARE(lib.started(), QStringList());
        QCOMPARE(lib.upToDate().size(), 3);
        QCOMPARE(filesIn(lib.out(QStringLiteral("A"))), (QStringList{"one.ogg", "two.ogg"}));
        QCOMPARE(lib.batch.messages, QStringList());
    }

    // What stands at an output name decides: a changed input replaces its
    // own output there; a file the user made there, or a partial one with
    // no record, is kept and the output takes a numbered name; an output of
    // ours that was cut short is made again at its name.
    void whatStandsAtTheName_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<bool>("keptAsItWas");
        QTest::newRow("input changed") << "changed" << QStringList{"one.ogg", "two.ogg"} << false;
        QTest::newRow("user's file") << "user" << QStringList{"one-1.ogg", "one.ogg", "two.ogg"} << true;
        QTest::newRow("partial without record") << "partial" << QStringList{"one-1.ogg", "one.ogg", "two.ogg"} << true;
        QTest::newRow("ours, cut short") << "truncated" << QStringList{"one.ogg", "two.ogg"} << false;
    }

    void whatStandsAtTheName()
    {
        QFETCH(QString, what);
        QFETCH(QStringList, files);
        QFETCH(bool, keptAsItWas);
        Library lib(m_wma);
        QVERIFY(lib.run());
        const QString one = lib.out(QStringLiteral("A/one.ogg"));
        const FileState two = stateOf(lib.out(QStringLiteral("A/two.ogg")));
        const FileState three = stateOf(lib.out(QStringLiteral("B/three.ogg")));
        if (what == QLatin1String("changed")) {
            change(lib.ws.path(QStringLiteral("in/A/one.wma")));
        } else if (what == QLatin1String("user")) {
            QVERIFY(QFile::remove(one));
            lib.ws.write(QStringLiteral("out/A/one.ogg"), "the user's own file");
        } else if (what == QLatin1String("partial")) {
            // What a converter killed half way leaves: the start of a file.
            QFile wma(m_wma);
            QVERIFY(wma.open(QIODevice::ReadOnly));
            QVERIFY(QFile::remove(one));
            lib.ws.write(QStringLiteral("out/A/one.ogg"), wma.read(wma.size() / 2));
        } else {
            QFile file(one);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.resize(file.size() / 2));
        }
        const FileState before = stateOf(one);

        QVERIFY(lib.update());
        QCOMPARE(lib.started(), QStringList{"started:one.wma"});
        QCOMPARE(lib.batch.messages, QStringList());
        QCOMPARE(filesIn(lib.out(QStringLiteral("A"))), files);
        QCOMPARE(stateOf(one) == before, keptAsItWas);
        QCOMPARE(stateOf(lib.out(QStringLiteral("A/two.ogg"))), two);
        QCOMPARE(stateOf(lib.out(QStringLiteral("B/three.ogg"))), three);
        if (!keptAsItWas) {
            // Whole again, with the input's current record, so a third run
            // starts nothing.
            QCOMPARE(judged(one, lib.ws.path(QStringLiteral("in/A/one.wma"))), RecordMatch::UpToDate);
        }
        QVERIFY(lib.update());
        QCOMPARE(lib.started(), QStringList());
    }

    // Without update mode nothing is looked at: every row converts again
    // to a numbered name.
    void withoutUpdateEverythingConvertsAgain()
    {
        Library lib(m_wma);
        QVERIFY(lib.run());
        QVERIFY(lib.run());
        QCOMPARE(lib.batch.outputs(), (QStringList{"one-1.ogg", "two-1.ogg", "three-1.ogg"}));
    }

    // Two inputs of one name given in one run: each finds its own output.
    void sameNameTwice()
    {
        Library lib(m_wma);
        lib.batch.rows.clear();
        const QString a = lib.ws.path(QStringLiteral("in/A/one.wma"));
        const QString b = lib.ws.path(QStringLiteral("in/C/one.wma"));
        QDir().mkpath(QFileInfo(b).path());
        QVERIFY(QFile::copy(m_wma, b));
        change(b);
        lib.batch.addRow(a);
        lib.batch.addRow(b);
        QVERIFY(lib.run());
        QCOMPARE(lib.batch.outputs(), (QStringList{"one.ogg", "one-1.ogg"}));
        QVERIFY(lib.update());
        QCOMPARE(lib.started(), QStringList());
        QCOMPARE(lib.batch.outputs(), (QStringList{"one.ogg", "one-1.ogg"}));
    }

    // Two albums' 01 into one flat folder by separate update runs: the
    // second input is another input of the same name, never a change of the
    // first, so both outputs stay; each run again finds its own.
    void anotherInputOfTheSameNameIsKept()
    {
        Library lib(m_wma);
        lib.batch.rows.clear();
        const QString a = lib.ws.path(QStringLiteral("in/A/one.wma"));
        const QString b = lib.ws.path(QStringLiteral("in/C/one.wma"));
        QDir().mkpath(QFileInfo(b).path());
        QVERIFY(QFile::copy(m_wma, b));
        change(b);
        lib.batch.addRow(a);
        QVERIFY(lib.update());
        const FileState first = stateOf(lib.out(QStringLiteral("one.ogg")));
        lib.batch.rows.clear();
        lib.batch.addRow(b);
        QVERIFY(lib.update());
        QCOMPARE(lib.started(), QStringList{"started:one.wma"});
        QCOMPARE(filesIn(lib.ws.outDir()), (QStringList{"one-1.ogg", "one.ogg"}));
        QCOMPARE(stateOf(lib.out(QStringLiteral("one.ogg"))), first);
        QVERIFY(lib.update());
        QCOMPARE(lib.started(), QStringList());
        lib.batch.rows.clear();
        lib.batch.addRow(a);
        QVERIFY(lib.update());
        QCOMPARE(lib.started(), QStringList());
    }

    // The real formats: ffmpeg's Ogg Vorbis and WMA carry the record where a
    // rerun finds it, and a changed input's output is replaced in place.
    void realConverter_data()
    {
        QTest::addColumn<bool>("wmaToOgg");
        QTest::newRow("WMA to OGG") << true;
        QTest::newRow("OGG to WMA") << false;
    }

    void realConverter()
    {
        QFETCH(bool, wmaToOgg);
        RealBatch s;
        const QString input = s.ws.path(wmaToOgg ? QStringLiteral("in/song.wma") : QStringLiteral("in/song.ogg"));
        QVERIFY(makeTone(input, wmaToOgg ? QStringLiteral("wmav2") : QStringLiteral("libvorbis"),
                         {"-metadata", "title=Song"}));
        s.batch.direction = wmaToOgg;
        s.batch.addRow(input);
        QVERIFY(s.run());
        const QString output = s.ws.outDir() + (wmaToOgg ? QStringLiteral("/song.ogg") : QStringLiteral("/song.wma"));
        const ReadTags tags = readTags(output);
        QCOMPARE(tags.tags.value(QStringLiteral("TITLE")), QStringList{"Song"});
        QVERIFY(CompletionRecord::parse(tags.record.toLatin1()));
        QCOMPARE(judged(output, input, wmaToOgg), RecordMatch::UpToDate);
        QCOMPARE(probeAudio(output).codec, wmaToOgg ? QStringLiteral("vorbis") : QStringLiteral("wmav2"));

        s.batch.update = true;
        s.batch.events.clear();
        QVERIFY(s.run());
        QCOMPARE(s.batch.events.filter(QStringLiteral("started:")), QStringList());

        change(input);
        QVERIFY(s.run());
        QCOMPARE(s.batch.events.filter(QStringLiteral("started:")), QStringList{"started:song." + QString(wmaToOgg ? "wma" : "ogg")});
        QCOMPARE(filesIn(s.ws.outDir()), QStringList{fileNamePart(output)});
        QCOMPARE(CompletionRecord::parse(readTags(output).record.toLatin1())->inputSize, QFileInfo(input).size());
    }
};

QTEST_GUILESS_MAIN(TestUpdate)
#include "tst_update.moc"
