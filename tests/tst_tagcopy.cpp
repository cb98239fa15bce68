// Tags and cover pictures carried over by real conversions: inputs made with
// ffmpeg and tagged with TagLib, outputs read back with TagLib.
#include "batchdriver.h"
#include "converterarguments.h"
#include "ffmpegtools.h"
#include "tagcopy.h"
#include "tagtools.h"
#include "testsupport.h"

#include <QStandardPaths>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#endif

namespace {

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// TagLib keeps the first of several equal WMA attributes in one header object
// and the others in another, and reads them back in file order, so the order
// of values and of pictures is not compared.
Tags unordered(Tags tags)
{
    for (QStringList &values : tags)
        values.sort();
    return tags;
}

QList<TestPicture> unordered(QList<TestPicture> pictures)
{
    std::sort(pictures.begin(), pictures.end(),
              [](const TestPicture &a, const TestPicture &b) { return a.type < b.type; });
    return pictures;
}

// A converted file for the tag copy to work on, made the way the driver makes
// it; returns its path.
[[maybe_unused]] QString convertWithFfmpeg(const Workspace &ws, const QString &input, bool wmaToOgg)
{
    const QString output = ws.outDir() + (wmaToOgg ? QStringLiteral("/out.ogg") : QStringLiteral("/out.wma"));
    return runTool(QStringLiteral("ffmpeg"), QStringList{"-v", "error"} + converterArguments(input, output, wmaToOgg))
               ? output
               : QString();
}

#ifdef Q_OS_UNIX
// Lowers the largest file this process may write, as a full disk would, and
// puts it back when it goes.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        m_savedHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        m_ok = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_savedHandler);
    }
    bool ok() const { return m_ok; }

private:
    rlimit m_saved{};
    void (*m_savedHandler)(int) = nullptr;
    bool m_ok = false;
};
#endif

} // namespace

class TestTagCopy : public QObject
{
    Q_OBJECT

    QByteArray m_png;
    QByteArray m_jpeg;
    QByteArray m_largePng;
    QTemporaryDir m_images;

    // A tagged tone in the direction's input format.
    static QString makeTaggedInput(const Workspace &ws, bool wmaToOgg, const Tags &tags,
                                   const QList<TestPicture> &pictures = {},
                                   const Fields &oggFields = {})
    {
        const QString path = ws.path(wmaToOgg ? QStringLiteral("in/song.wma") : QStringLiteral("in/song.ogg"));
        if (!makeTone(path, wmaToOgg ? QStringLiteral("wmav2") : QStringLiteral("libvorbis")))
            return {};
        return writeTags(path, tags, pictures, oggFields) ? path : QString();
    }

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
            QFAIL("ffmpeg is not installed");
        m_png = makeImage(m_images.filePath(QStringLiteral("cover.png")), QStringLiteral("testsrc=size=96x96"));
        m_jpeg = makeImage(m_images.filePath(QStringLiteral("back.jpg")), QStringLiteral("smptebars=size=64x48"));
        // Noise does not compress: a cover of some hundreds of KB.
        m_largePng = makeImage(m_images.filePath(QStringLiteral("large.png")),
                               QStringLiteral("nullsrc=s=480x480,format=rgb24,"
                                              "geq=r='random(1)*255':g='random(2)*255':b='random(3)*255'"));
        QVERIFY(!m_png.isEmpty() && !m_jpeg.isEmpty());
        QVERIFY2(m_largePng.size() > 200000, qPrintable(QString::number(m_largePng.size())));
    }

    void bothWays_data()
    {
        QTest::addColumn<bool>("wmaToOgg");
        QTest::addColumn<Tags>("tags");
        QTest::addColumn<QList<TestPicture>>("pictures");
        QTest::addColumn<Fields>("oggFields");
        QTest::addColumn<Tags>("expectedTags");
        QTest::addColumn<QList<TestPicture>>("expectedPictures");

        // Every value is non-ASCII somewhere, so any step that is not Unicode
        // throughout shows.
        const Tags common{{"TITLE", {"Nuit d'été à Zürich"}},
                          {"ARTIST", {"Мумий Тролль"}},
                          {"ALBUM", {"東京物語 – サウンドトラック"}},
                          {"ALBUMARTIST", {"Åsa & Øystein"}},
                          {"DATE", {"2004"}},
                          {"TRACKNUMBER", {"3"}},
                          {"DISCNUMBER", {"1/2"}},
                          {"GENRE", {"Música"}},
                          {"COMPOSER", {"Σωκράτης"}},
                          {"COMMENT", {"ripped ✓ 한국어"}}};
        const QList<TestPicture> covers{
            {TagLib::FLAC::Picture::FrontCover, "image/png", "Vorderseite – 封面", m_png},
            {TagLib::FLAC::Picture::BackCover, "image/jpeg", QString(), m_jpeg}};
        for (const bool wmaToOgg : {true, false}) {
            const char *direction = wmaToOgg ? "WMA to OGG" : "OGG to WMA";
            QTest::addRow("common tags, %s", direction)
                << wmaToOgg << common << QList<TestPicture>() << Fields() << common
                << QList<TestPicture>();
            QTest::addRow("cover pictures, %s", direction)
                << wmaToOgg << Tags{{"TITLE", {"With covers"}}} << covers << Fields()
                << Tags{{"TITLE", {"With covers"}}} << covers;
        }
        const Tags multi{{"GENRE", {"Jazz", "Blues"}}, {"COMPOSER", {"Ann", "Bob"}}};
        QTest::newRow("multiple values, WMA to OGG")
            << true << multi << QList<TestPicture>() << Fields() << multi << QList<TestPicture>();
        // WMA keeps one artist: the values are joined rather than lost.
        QTest::newRow("multiple values, OGG to WMA")
            << false << Tags{{"GENRE", {"Jazz", "Blues"}}, {"ARTIST", {"Ann", "Bob"}}} << QList<TestPicture>()
            << Fields() << Tags{{"GENRE", {"Jazz", "Blues"}}, {"ARTIST", {"Ann; Bob"}}}
            << QList<TestPicture>();
        QTest::newRow("old-style COVERART, OGG to WMA")
            << false << Tags{{"TITLE", {"Old cover"}}} << QList<TestPicture>()
            << Fields{{"COVERART", QString::fromLatin1(m_largePng.toBase64())},
                                      {"COVERARTMIME", "image/png"}}
            << Tags{{"TITLE", {"Old cover"}}}
            << QList<TestPicture>{{TagLib::FLAC::Picture::FrontCover, "image/png", QString(), m_largePng}};
    }

    // The output holds the input's tags and pictures, each once and under the
    // output format's own names, and nothing the converter wrote itself.
    void bothWays()
    {
        QFETCH(bool, wmaToOgg);
        QFETCH(Tags, tags);
        QFETCH(QList<TestPicture>, pictures);
        QFETCH(Fields, oggFields);
        QFETCH(Tags, expectedTags);
        QFETCH(QList<TestPicture>, expectedPictures);
        RealBatch s;
        const QString input = makeTaggedInput(s.ws, wmaToOgg, tags, pictures, oggFields);
        QVERIFY(!input.isEmpty());
        s.batch.direction = wmaToOgg;
        s.batch.addRow(input);
        QVERIFY(s.run());
        QCOMPARE(s.batch.messages.join(u'\n'), QString()); // joined, so a failure prints them
        QVERIFY(s.batch.results[0].tagsCopied);
        const ReadTags out = readTags(s.ws.outDir() + u'/' + s.batch.rows.at(0).output);
        QVERIFY(out.readable);
        QCOMPARE(unordered(out.tags), unordered(expectedTags));
        QCOMPARE(out.unsupported, QStringList());
        QCOMPARE(unordered(out.pictures), unordered(expectedPictures));
    }

    // WMA files as common players tag them: the year in WM/Year, the track
    // and disc in WM/TrackNumber and WM/PartOfSet, read by name here.
    void playerAttributesBecomeProperties()
    {
        RealBatch s;
        const QString input = s.ws.path(QStringLiteral("in/player.wma"));
        QVERIFY(makeTone(input, QStringLiteral("wmav2")));
        {
            TagLib::ASF::File file(QFile::encodeName(input).constData());
            TagLib::ASF::Tag *tag = file.tag();
            tag->setAttribute("WM/Year", TagLib::ASF::Attribute(TagLib::String("1999")));
            tag->setAttribute("WM/TrackNumber", TagLib::ASF::Attribute(7u));
            tag->setAttribute("WM/PartOfSet", TagLib::ASF::Attribute(TagLib::String("2/3")));
            QVERIFY(file.save());
        }
        s.batch.addRow(input);
        QVERIFY(s.run());
        const ReadTags ogg = readTags(s.ws.outDir() + QStringLiteral("/player.ogg"));
        QCOMPARE(ogg.tags, (Tags{{"DATE", {"1999"}}, {"TRACKNUMBER", {"7"}}, {"DISCNUMBER", {"2/3"}}}));

        // And back: the WMA names, not raw attributes named after the Ogg ones.
        s.batch.rows.clear();
        s.batch.direction = false;
        s.batch.addRow(s.ws.outDir() + QStringLiteral("/player.ogg"));
        QVERIFY(s.run());
        TagLib::ASF::File wma(QFile::encodeName(s.ws.outDir() + QStringLiteral("/player.wma")).constData());
        QVERIFY(wma.isValid());
        QStringList names;
        for (const auto &[name, values] : wma.tag()->attributeListMap())
            names << fromTagLib(name) + u'=' + fromTagLib(values.front().toString());
        QCOMPARE(names, (QStringList{"WM/PartOfSet=2/3", "WM/TrackNumber=7", "WM/Year=1999"}));
    }

    // An input whose tag block TagLib cannot read still converts: the row
    // counts as converted, the tags are reported as not copied and the output
    // is as ffmpeg left it.
    void unreadableTagsKeepTheAudio()
    {
        RealBatch s;
        const QString input = s.ws.path(QStringLiteral("in/broken.wma"));
        QVERIFY(makeWmaWithUnreadableTags(input));
        s.batch.addRow(input);
        QVERIFY(s.run());
        QCOMPARE(s.batch.messages.join(u'\n'), QString()); // joined, so a failure prints them
        QCOMPARE(s.batch.outputs(), QStringList{"broken.ogg"});
        QVERIFY(s.batch.results[0].converted());
        QVERIFY(!s.batch.results[0].tagsCopied);
        QVERIFY(!s.batch.results[0].tagsReason.isEmpty());
        const AudioProbe out = probeAudio(s.ws.outDir() + QStringLiteral("/broken.ogg"));
        QCOMPARE(out.codec, QStringLiteral("vorbis"));
        QVERIFY(qAbs(out.duration - 3.0) <= 0.1);
    }

    // A write that fails part way (here: past the largest file the process
    // may write, as on a full disk) leaves the output exactly as it was and
    // no scrap beside it.
    void failedWriteLeavesOutputWhole()
    {
#ifndef Q_OS_UNIX
        QSKIP("the disk is filled through a POSIX file size limit (RLIMIT_FSIZE)");
#else
        Workspace ws(true);
        const QString input = makeTaggedInput(ws, true, {{"TITLE", {"Too big to fit"}}},
                                              {{TagLib::FLAC::Picture::FrontCover, "image/png", "", m_largePng}});
        QVERIFY(!input.isEmpty());
        const QString output = convertWithFfmpeg(ws, input, true);
        QVERIFY(!output.isEmpty());
        const QByteArray before = contentOf(output);
        QString reason;
        bool copied = true;
        {
            FileSizeLimit limit(rlim_t(before.size() + 4096));
            QVERIFY(limit.ok());
            copied = copyTags(input, output, &reason);
        }
        QVERIFY(!copied);
        QVERIFY(!reason.isEmpty());
        QCOMPARE(contentOf(output), before);
        QCOMPARE(filesIn(ws.outDir()), QStringList{"out.ogg"});
        // With room the same copy succeeds.
        QVERIFY(copyTags(input, output));
        QCOMPARE(readTags(output).pictures.size(), 1);
#endif
    }

    // What TagLib cannot read as audio at all (neither ASF nor Ogg: only the
    // fake converter's inputs are such) has no tags to carry, which is no
    // failure; the output is left alone.
    void noAudioNothingToCarry()
    {
        Workspace ws;
        const QString input = ws.write(QStringLiteral("in/plain.wma"), "not audio at all");
        const QString output = ws.write(QStringLiteral("out/plain.ogg"), "not audio at all");
        QString reason;
        QVERIFY(copyTags(input, output, &reason));
        QCOMPARE(reason, QString());
        QCOMPARE(contentOf(output), QByteArray("not audio at all"));
    }
};

QTEST_GUILESS_MAIN(TestTagCopy)
#include "tst_tagcopy.moc"
