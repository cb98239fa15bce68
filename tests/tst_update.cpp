// Update mode: which outputs a second run takes as done, which it replaces
// and which it passes over. The fake converter copies a real WMA (made once
// by ffmpeg) to its output, so the record goes into a real ASF structure;
// one real conversion each way shows it in the formats as ffmpeg writes them.
#include "batchdriver.h"
#include "completionrecord.h"
#include "converterarguments.h"
#include "ffmpegtools.h"
#include "ownoutputs.h"
#include "tagtools.h"
#include "testsupport.h"

#include <QDateTime>
#include <QTest>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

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
// Takes the record out of the output at path, as a tagger that writes only
// the fields it knows does.
bool dropRecord(const QString &path)
{
    // (The fake converter's outputs are the WMA tone, named .ogg.)
    TagLib::ASF::File file(QFile::encodeName(path).constData());
    if (!file.isValid() || !file.tag() || !file.tag()->contains(kRecordAsfName))
        return false;
    file.tag()->removeItem(kRecordAsfName);
    return file.save();
}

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

    // What stands at an output name, by what changed since the first run,
    // decides: a changed input replaces its own output there, also when the
    // library moved (the same place below the folder given) and when its
    // name is a stand-in for one Qt cannot hold; an output of ours cut short
    // is made again; a file this program did not make (another tool's, a
    // partial one, one whose record a tagger dropped) is left as it was and
    // the row with it, said; a moved library that did not change is up to
    // date.
    void whatStandsAtTheName_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("event"); // what the row of one.wma does on update
        QTest::addColumn<bool>("keptAsItWas");
        QTest::newRow("input changed") << "changed" << "started:one.wma" << false;
        QTest::newRow("ours, cut short") << "truncated" << "started:one.wma" << false;
        QTest::newRow("library moved") << "moved" << "uptodate:one.wma" << true;
        QTest::newRow("library moved, input retagged") << "moved changed" << "started:one.wma" << false;
        QTest::newRow("a stand-in's name, input changed") << "stand-in changed" << "started:one.wma" << false;
        QTest::newRow("another tool's file") << "user" << "leftalone:one.wma" << true;
        QTest::newRow("partial without record") << "partial" << "leftalone:one.wma" << true;
        QTest::newRow("record dropped by a tagger") << "dropped" << "leftalone:one.wma" << true;
    }

    void whatStandsAtTheName()
    {
        QFETCH(QString, what);
        QFETCH(QString, event);
        QFETCH(bool, keptAsItWas);
        Library lib(m_wma);
        // The rows as a walk of the library gives them: each with its place
        // below the folder given.
        const auto placed = [&lib](const QString &library) {
            for (BatchRecorder::Row &row : lib.batch.rows) {
                const QString album = QFileInfo(row.path).dir().dirName();
                row.path = lib.ws.path(library + u'/' + album + u'/' + row.caption);
                row.place = (album + u'/' + row.caption).toUtf8();
            }
        };
        placed(QStringLiteral("in"));
#ifdef Q_OS_WIN
        if (what.startsWith(QLatin1String("stand-in")))
            QSKIP("a stand-in is a symbolic link: QFile::link makes a shortcut on Windows, an ordinary file, and "
                  "Wine 8 makes no link at all");
#endif
        if (what.startsWith(QLatin1String("stand-in"))) {
            // A name Qt cannot hold reaches the batch as a stand-in link made
            // anew each run; its place is the bytes of the real path.
            QVERIFY(QFile::rename(lib.ws.path(QStringLiteral("in/A/one.wma")), lib.ws.path(QStringLiteral("in/A/real.wma"))));
            QVERIFY(QFile::link(lib.ws.path(QStringLiteral("in/A/real.wma")), lib.ws.path(QStringLiteral("first/one.wma"))) ||
                    (QDir().mkpath(lib.ws.path(QStringLiteral("first"))) &&
                     QFile::link(lib.ws.path(QStringLiteral("in/A/real.wma")), lib.ws.path(QStringLiteral("first/one.wma")))));
            lib.batch.rows[0].path = lib.ws.path(QStringLiteral("first/one.wma"));
            lib.batch.rows[0].place = "/music/caf\xe9/one.wma";
        }
        QVERIFY(lib.run());
        const QString one = lib.out(QStringLiteral("A/one.ogg"));
        const FileState two = stateOf(lib.out(QStringLiteral("A/two.ogg")));
        if (what.startsWith(QLatin1String("moved"))) {
            QVERIFY(QDir().rename(lib.ws.path(QStringLiteral("in")), lib.ws.path(QStringLiteral("moved"))));
            placed(QStringLiteral("moved"));
        }
        if (what.endsWith(QLatin1String("changed"))) {
            change(lib.ws.path(what.startsWith(QLatin1String("moved")) ? QStringLiteral("moved/A/one.wma")
                               : what.startsWith(QLatin1String("stand-in")) ? QStringLiteral("in/A/real.wma")
                                                                             : QStringLiteral("in/A/one.wma")));
        }
        if (what.startsWith(QLatin1String("stand-in"))) {
            QVERIFY(QFile::remove(lib.ws.path(QStringLiteral("first/one.wma"))));
            QDir().mkpath(lib.ws.path(QStringLiteral("second")));
            QVERIFY(QFile::link(lib.ws.path(QStringLiteral("in/A/real.wma")), lib.ws.path(QStringLiteral("second/one.wma"))));
            lib.batch.rows[0].path = lib.ws.path(QStringLiteral("second/one.wma"));
        } else if (what == QLatin1String("user")) {
            QVERIFY(QFile::remove(one));
            lib.ws.write(QStringLiteral("out/A/one.ogg"), "another tool's output");
        } else if (what == QLatin1String("partial")) {
            // What a converter killed half way leaves: the start of a file.
            QFile wma(m_wma);
            QVERIFY(wma.open(QIODevice::ReadOnly));
            QVERIFY(QFile::remove(one));
            lib.ws.write(QStringLiteral("out/A/one.ogg"), wma.read(wma.size() / 2));
        } else if (what == QLatin1String("dropped")) {
            QVERIFY(dropRecord(one));
        } else if (what == QLatin1String("truncated")) {
            QFile file(one);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.resize(file.size() / 2));
        }
        const FileState before = stateOf(one);

        QVERIFY(lib.update());
        QCOMPARE(lib.batch.events.filter(QStringLiteral(":one.wma")).value(0), event);
        QCOMPARE(lib.batch.messages, QStringList());
        QCOMPARE(filesIn(lib.out(QStringLiteral("A"))), (QStringList{"one.ogg", "two.ogg"}));
        QCOMPARE(stateOf(one) == before, keptAsItWas);
        QCOMPARE(stateOf(lib.out(QStringLiteral("A/two.ogg"))), two);
        if (event.startsWith(QLatin1String("started"))) {
            // Whole again, with the input's current record, so a third run
            // starts nothing.
            QVERIFY(lib.update());
            QCOMPARE(lib.started(), QStringList());
        }
    }

    // The outputs the look for outputs whose input is gone reads: only
    // regular files with the output's extension that carry the record,
    // none that is skipped, nothing through a link, and no folder made.
    void ownOutputsInAFolder_data()
    {
        QTest::addColumn<QString>("planted"); // what is put at out/A/extra.<ext>
        QTest::addColumn<QStringList>("found");
        const QStringList ours{"one.ogg"}; // two.ogg is skipped
        QTest::newRow("nothing more") << "" << ours;
        QTest::newRow("an output copied") << "copy" << QStringList{"extra.ogg", "one.ogg"};
        QTest::newRow("an output copied, extension in capitals") << "copy upper" << QStringList{"extra.OGG", "one.ogg"};
        QTest::newRow("an output copied, another extension") << "copy wma" << ours;
        QTest::newRow("another tool's file") << "foreign" << ours;
        QTest::newRow("a link to an output") << "link" << ours;
#ifndef Q_OS_WIN
        QTest::newRow("a FIFO") << "fifo" << ours;
#endif
    }

    void ownOutputsInAFolder()
    {
        QFETCH(QString, planted);
        QFETCH(QStringList, found);
        Library lib(m_wma);
        QVERIFY(lib.run());
        const QString one = lib.out(QStringLiteral("A/one.ogg"));
        const QString extra = lib.out(QStringLiteral("A/extra"));
        if (planted == QLatin1String("copy"))
            QVERIFY(QFile::copy(one, extra + QStringLiteral(".ogg")));
        else if (planted == QLatin1String("copy upper"))
            QVERIFY(QFile::copy(one, extra + QStringLiteral(".OGG")));
        else if (planted == QLatin1String("copy wma"))
            QVERIFY(QFile::copy(one, extra + QStringLiteral(".wma")));
        else if (planted == QLatin1String("foreign"))
            QVERIFY(QFile::copy(m_wma, extra + QStringLiteral(".ogg")));
        else if (planted == QLatin1String("link"))
            QVERIFY(QFile::link(one, extra + QStringLiteral(".ogg")));
#ifndef Q_OS_WIN
        else if (planted == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(extra + QStringLiteral(".ogg")).constData(), 0600), 0);
#endif
        const Result<std::unique_ptr<OutputFolder>> opened = OutputFolder::open(lib.ws.outDir());
        QVERIFY2(opened, qPrintable(opened.reason()));
        const OutputFolder &top = **opened;
        const QSet<QString> skip{QDir::cleanPath(lib.out(QStringLiteral("A/two.ogg")))};
        QStringList names;
        for (const OwnOutput &output : ownOutputsIn(top, QStringLiteral("A"), QStringLiteral(".ogg"), skip)) {
            QCOMPARE(output.path, QDir::toNativeSeparators(lib.out(QStringLiteral("A/")) + output.name));
            names << output.name;
        }
        names.sort();
        QCOMPARE(names, found);
        // A folder that is not there is not made; one reached through a
        // link is not read.
        QVERIFY(ownOutputsIn(top, QStringLiteral("C/D"), QStringLiteral(".ogg"), {}).isEmpty());
        QVERIFY(!QFileInfo::exists(lib.out(QStringLiteral("C"))));
        if (QFile::link(lib.out(QStringLiteral("A")), lib.out(QStringLiteral("L"))))
            QVERIFY(ownOutputsIn(top, QStringLiteral("L"), QStringLiteral(".ogg"), {}).isEmpty());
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
