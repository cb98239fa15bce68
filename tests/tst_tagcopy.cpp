// Tags and cover pictures carried over by real conversions: inputs made with
// ffmpeg and tagged with TagLib, outputs read back with TagLib.
#include "batchdriver.h"
#include "converterarguments.h"
#include "ffmpegtools.h"
#include "tagcopy.h"
#include "tagnames.h"
#include "tagread.h"
#include "tagtools.h"
#include "testsupport.h"
#include "walkers.h"

#include <QStandardPaths>

#include <oggfile.h>


#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#endif

namespace {

// The tag copy of a conversion, both steps in this process: the reader on
// the input (as its child runs it), the writer into the output. A WMA
// written must open in ffprobe, or the copy counts as failed.
bool copyTags(const QString &inputPath, const QString &outputPath, QString *reason = nullptr,
              QStringList *cuts = nullptr)
{
    QFile input(inputPath);
    if (!input.open(QIODevice::ReadOnly)) {
        if (reason)
            *reason = input.errorString();
        return false;
    }
    FileTagSource source(input.handle());
    const TagReadResult read = readTagSet(source);
    if (!read.reason.empty()) {
        if (reason)
            *reason = QString::fromStdString(read.reason);
        return false;
    }
    const Result<QStringList> written = rewriteWithTags(read.tags, outputPath);
    if (!written) {
        if (reason)
            *reason = written.reason();
        return false;
    }
    if (cuts)
        *cuts = *written;
    const QString refusal = outputPath.endsWith(QStringLiteral(".wma")) ? ffprobeRefusal(outputPath) : QString();
    if (!refusal.isEmpty() && reason)
        *reason = refusal;
    return refusal.isEmpty();
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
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

// A WMA's attributes as they stand (no unified names), name to values as
// text.
QMap<QString, QStringList> wmaAttributes(const QString &path)
{
    QMap<QString, QStringList> out;
    TagLib::ASF::File file(QFile::encodeName(path).constData());
    if (!file.isValid())
        return out;
    for (const auto &[name, attributes] : file.tag()->attributeListMap()) {
        // Pictures are compared apart; the record is the program's own.
        if (name == "WM/Picture" || name == "Tonkari/Source")
            continue;
        for (const TagLib::ASF::Attribute &attribute : attributes)
            out[fromTagLib(name)] << (attribute.type() == TagLib::ASF::Attribute::UnicodeType
                                          ? fromTagLib(attribute.toString())
                                          : QString::number(attribute.toULongLong()));
    }
    return out;
}

// An Ogg file's comment fields as they stand.
QMap<QString, QStringList> oggFields(const QString &path)
{
    QMap<QString, QStringList> out;
    TagLib::FileRef file(QFile::encodeName(path).constData());
    auto *xiph = file.isNull() ? nullptr : dynamic_cast<TagLib::Ogg::XiphComment *>(file.tag());
    if (!xiph)
        return out;
    for (const auto &[name, values] : xiph->fieldListMap()) {
        if (name == "TONKARI_SOURCE")
            continue;
        for (const TagLib::String &value : values)
            out[fromTagLib(name)] << fromTagLib(value);
    }
    return out;
}

// The tags ffprobe reads from a file, as "TAG:NAME=value" lines.
QString probedTags(const QString &path)
{
    QString out;
    runTool(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "format_tags:stream_tags", "-of",
                                        "default=noprint_wrappers=1", path},
            &out);
    return out;
}

// The byte lengths of a WMA's content description fields (title, author,
// copyright, description, rating); empty without the object.
QList<int> contentDescriptionLengths(const QString &path)
{
    const QByteArray bytes = contentOf(path);
    const qsizetype at = bytes.indexOf(QByteArray("\x33\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16));
    QList<int> lengths;
    for (int i = 0; at >= 0 && i < 5 && at + 24 + 2 * i + 1 < bytes.size(); ++i)
        lengths << (quint8(bytes[at + 24 + 2 * i]) | quint8(bytes[at + 25 + 2 * i]) << 8);
    return lengths;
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
        // WMA's disc "1/2" is Ogg's DISCNUMBER and DISCTOTAL.
        Tags commonInOgg = common;
        commonInOgg["DISCNUMBER"] = QStringList{"1"};
        commonInOgg["DISCTOTAL"] = QStringList{"2"};
        for (const bool wmaToOgg : {true, false}) {
            const char *direction = wmaToOgg ? "WMA to OGG" : "OGG to WMA";
            QTest::addRow("common tags, %s", direction)
                << wmaToOgg << common << QList<TestPicture>() << Fields() << (wmaToOgg ? commonInOgg : common)
                << QList<TestPicture>();
            QTest::addRow("cover pictures, %s", direction)
                << wmaToOgg << Tags{{"TITLE", {"With covers"}}} << covers << Fields()
                << Tags{{"TITLE", {"With covers"}}} << covers;
        }
        // Several values of every kind, in no sorted order, three of some
        // so that a rotation shows as well as a reversal; the content
        // description fields' further values included.
        const Tags several{{"GENRE", {"Rock", "Jazz", "Blues"}},
                           {"COMPOSER", {"Zoë", "Ann"}},
                           {"TITLE", {"Zwei", "Eins"}},
                           {"ARTIST", {"Мумий Тролль", "Bob", "Ann"}},
                           {"COMMENT", {"second", "first"}},
                           {"COPYRIGHT", {"2004 B", "2004 A"}}};
        const QList<TestPicture> threeCovers{
            {TagLib::FLAC::Picture::BackCover, "image/jpeg", "back", m_jpeg},
            {TagLib::FLAC::Picture::FrontCover, "image/png", "front", m_png},
            {TagLib::FLAC::Picture::Media, "image/png", "large", m_largePng}};
        for (const bool wmaToOgg : {true, false})
            QTest::addRow("several values, %s", wmaToOgg ? "WMA to OGG" : "OGG to WMA")
                << wmaToOgg << several << threeCovers << Fields() << several << threeCovers;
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
        QCOMPARE(out.tags, expectedTags);
        QCOMPARE(out.unsupported, QStringList());
        QCOMPARE(out.pictures, expectedPictures);
    }

    // OGG to WMA and back: every value and picture comes home in its place.
    void roundTrip()
    {
        const Tags tags{{"GENRE", {"Rock", "Jazz", "Blues"}}, {"ARTIST", {"Bob", "Ann"}},
                        {"TITLE", {"Zwei", "Eins"}},           {"ALBUM", {"Album"}},
                        {"DATE", {"2004"}},                     {"LYRICS", {QString(40000, u'l')}}};
        const QList<TestPicture> pictures{{TagLib::FLAC::Picture::BackCover, "image/jpeg", "b", m_jpeg},
                                          {TagLib::FLAC::Picture::FrontCover, "image/png", "f", m_largePng}};
        RealBatch s;
        const QString input = makeTaggedInput(s.ws, false, tags, pictures);
        QVERIFY(!input.isEmpty());
        s.batch.direction = false;
        s.batch.addRow(input);
        QVERIFY(s.run());
        const QString wma = s.ws.outDir() + QStringLiteral("/song.wma");
        QCOMPARE(readTags(wma).tags, tags);
        s.batch.rows.clear();
        s.batch.direction = true;
        s.batch.addRow(wma);
        QVERIFY(s.run());
        QCOMPARE(s.batch.messages.join(u'\n'), QString());
        const ReadTags back = readTags(s.ws.outDir() + QStringLiteral("/song.ogg"));
        QCOMPARE(back.tags, tags);
        QCOMPARE(back.pictures, pictures);
    }

    void numericWmaAttributes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("type");
        QTest::addColumn<quint64>("value");
        QTest::addColumn<Tags>("expected");
        QTest::newRow("DWORD") << "WM/BeatsPerMinute" << int(TagLib::ASF::Attribute::DWordType) << quint64(120)
                               << Tags{{"BPM", {"120"}}};
        QTest::newRow("QWORD") << "WM/Year" << int(TagLib::ASF::Attribute::QWordType)
                               << quint64(5000000000ull) << Tags{{"DATE", {"5000000000"}}};
        QTest::newRow("WORD") << "WM/TrackNumber" << int(TagLib::ASF::Attribute::WordType) << quint64(7)
                              << Tags{{"TRACKNUMBER", {"7"}}};
        QTest::newRow("BOOL") << "WM/PartOfSet" << int(TagLib::ASF::Attribute::BoolType) << quint64(1)
                              << Tags{{"DISCNUMBER", {"1"}}};
        // A rating of five stars, on Ogg's scale.
        QTest::newRow("rating") << "WM/SharedUserRating" << int(TagLib::ASF::Attribute::DWordType)
                                << quint64(99) << Tags{{"TITLE", {"t"}}, {"RATING", {"100"}}};
    }

    // WMA attributes stored as numbers reach the Ogg output as text.
    void numericWmaAttributes()
    {
        QFETCH(QString, name);
        QFETCH(int, type);
        QFETCH(quint64, value);
        QFETCH(Tags, expected);
        RealBatch s;
        const QString input = makeTaggedInput(s.ws, true, {{"TITLE", {"t"}}});
        QVERIFY(!input.isEmpty());
        {
            TagLib::ASF::File file(QFile::encodeName(input).constData());
            TagLib::ASF::Attribute attribute;
            switch (type) {
            case TagLib::ASF::Attribute::DWordType:
                attribute = TagLib::ASF::Attribute(static_cast<unsigned int>(value));
                break;
            case TagLib::ASF::Attribute::QWordType:
                attribute = TagLib::ASF::Attribute(static_cast<unsigned long long>(value));
                break;
            case TagLib::ASF::Attribute::WordType:
                attribute = TagLib::ASF::Attribute(static_cast<unsigned short>(value));
                break;
            default:
                attribute = TagLib::ASF::Attribute(value != 0);
            }
            file.tag()->setAttribute(toTagLib(name), attribute);
            QVERIFY(file.save());
        }
        s.batch.addRow(input);
        QVERIFY(s.run());
        QCOMPARE(s.batch.messages.join(u'\n'), QString());
        Tags tags = readTags(s.ws.outDir() + QStringLiteral("/song.ogg")).tags;
        if (expected.contains(QStringLiteral("TITLE")) == false)
            tags.remove(QStringLiteral("TITLE"));
        QCOMPARE(tags, expected);
    }

    void multiplexedOgg_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("artist");
        QTest::addColumn<int>("channels");
        const QStringList tone{"-f", "lavfi", "-i", "sine=duration=3:frequency=300"};
        const QStringList tone2{"-f", "lavfi", "-i", "sine=duration=3:frequency=600"};
        const QStringList tagged{"-metadata:s:a:0", "title=First",  "-metadata:s:a:0", "artist=One",
                                 "-metadata:s:a:1", "title=Second", "-metadata:s:a:1", "artist=Two"};
        QTest::newRow("Theora and Vorbis")
            << QStringList{"-f", "lavfi", "-i", "testsrc=duration=3:size=64x48"} + tone
                   + QStringList{"-c:v", "libtheora", "-c:a", "libvorbis", "-metadata:s:v:0", "title=Video",
                                 "-metadata:s:a:0", "title=Audio", "-metadata:s:a:0", "artist=Band"}
            << "Audio" << "Band" << 1;
        // The converter takes the audio stream with the most channels, the
        // first of equals.
        QTest::newRow("two Vorbis streams")
            << tone + tone2 + QStringList{"-map", "0", "-map", "1", "-c:a", "libvorbis", "-ac", "2"} + tagged
            << "First" << "One" << 2;
        QTest::newRow("mono, then stereo Vorbis")
            << tone + tone2
                   + QStringList{"-map", "0", "-map", "1", "-c:a", "libvorbis", "-ac:a:0", "1", "-ac:a:1", "2"}
                   + tagged
            << "Second" << "Two" << 2;
    }

    // An Ogg file of several logical streams: the tags of the audio stream
    // the converter takes arrive.
    void multiplexedOgg()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, title);
        QFETCH(QString, artist);
        QFETCH(int, channels);
        RealBatch s;
        const QString input = s.ws.path(QStringLiteral("in/both.ogg"));
        QVERIFY(makeMedia(input, args));
        s.batch.direction = false;
        s.batch.addRow(input);
        QVERIFY(s.run());
        QCOMPARE(s.batch.messages.join(u'\n'), QString());
        QVERIFY(s.batch.results[0].tagsCopied);
        const QString output = s.ws.outDir() + QStringLiteral("/both.wma");
        const ReadTags out = readTags(output);
        QCOMPARE(out.tags.value(QStringLiteral("TITLE")), QStringList{title});
        QCOMPARE(out.tags.value(QStringLiteral("ARTIST")), QStringList{artist});
        QCOMPARE(probeAudio(output).channels, channels);
    }

    void limitsOfWma_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("keptUnits");
        QTest::addColumn<QString>("titleCut");
        QTest::newRow("40,000 characters") << QString(40000, u'T') << 32766
                                           << "TITLE (40,000 characters, 32,766 kept)";
        // A cut never splits a character of two UTF-16 units.
        QString faces = QStringLiteral("a");
        for (int i = 0; i < 20000; ++i)
            faces += QString::fromUcs4(U"\U0001F600", 1);
        QTest::newRow("two units a character") << faces << 32765 << "TITLE (20,001 characters, 16,383 kept)";
    }

    // What a WMA header cannot hold (a content description field over its
    // 16-bit length, more values than the metadata library's 16-bit count)
    // is cut, each cut is reported, and every other tag reads back exactly.
    void limitsOfWma()
    {
        QFETCH(QString, title);
        QFETCH(int, keptUnits);
        QFETCH(QString, titleCut);
        QStringList genres;
        for (int i = 0; i < 70000; ++i)
            genres << QStringLiteral("g%1").arg(i);
        const Tags tags{{"TITLE", {title}},           {"GENRE", genres},
                        {"ARTIST", {"Ann", "Bob"}},    {"ALBUM", {"Album"}},
                        {"COMMENT", {"kept whole"}},   {"COPYRIGHT", {"2004"}},
                        {"COMPOSER", {"Cy", "Di"}},    {"LYRICS", {QString(70000, u'l')}}};
        const QList<TestPicture> pictures{{TagLib::FLAC::Picture::FrontCover, "image/png", "f", m_largePng}};
        Workspace ws(true);
        // Converted before it is tagged: ffmpeg takes long over 70,000
        // values it is told to drop.
        const QString input = makeTaggedInput(ws, false, {});
        QVERIFY(!input.isEmpty());
        const QString output = convertWithFfmpeg(ws, input, false);
        QVERIFY(!output.isEmpty());
        QVERIFY(writeTags(input, tags, pictures));
        QString reason;
        QStringList cuts;
        QVERIFY2(copyTags(input, output, &reason, &cuts), qPrintable(reason));
        QCOMPARE(cuts, (QStringList{"GENRE (70,000 values, 65,530 kept)", titleCut}));
        Tags expected = tags;
        expected[QStringLiteral("TITLE")] = QStringList{title.left(keptUnits)};
        expected[QStringLiteral("GENRE")] = genres.mid(0, 65530);
        const ReadTags out = readTags(output);
        QCOMPARE(out.tags, expected);
        QCOMPARE(out.pictures, pictures);
        // ffmpeg reads the header too, and decodes the audio (a WMA output
        // carries a frame of lead-in and a short tail besides).
        QCOMPARE(probeAudio(output).artist, QStringLiteral("Ann"));
        const double length = audioDuration(output);
        QVERIFY2(length > 2.9 && length < 3.3, qPrintable(QString::number(length)));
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
        QCOMPARE(ogg.tags, (Tags{{"DATE", {"1999"}}, {"TRACKNUMBER", {"7"}}, {"DISCNUMBER", {"2"}}, {"DISCTOTAL", {"3"}}}));

        // And back: the WMA names, not raw attributes named after the Ogg ones.
        s.batch.rows.clear();
        s.batch.direction = false;
        s.batch.addRow(s.ws.outDir() + QStringLiteral("/player.ogg"));
        QVERIFY(s.run());
        TagLib::ASF::File wma(QFile::encodeName(s.ws.outDir() + QStringLiteral("/player.wma")).constData());
        QVERIFY(wma.isValid());
        QStringList names;
        for (const auto &[name, values] : wma.tag()->attributeListMap()) {
            if (name != "Tonkari/Source")
                names << fromTagLib(name) + u'=' + fromTagLib(values.front().toString());
        }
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

    // An Ogg output whose comment page repeats the first page's number (0):
    // the pages TagLib writes in its place would begin the stream a second
    // time, and the output could no longer be read. They go out numbered on
    // from the first, which alone begins the stream.
    void oggHeaderPagesNumberedOn()
    {
        Workspace ws(true);
        const QString input = makeTaggedInput(ws, true, {{"TITLE", {"Numbered"}}});
        QVERIFY(!input.isEmpty());
        const QString output = convertWithFfmpeg(ws, input, true);
        QVERIFY(!output.isEmpty());
        QByteArray bytes = contentOf(output);
        const qsizetype second = bytes.indexOf("OggS", 4);
        QVERIFY(second > 0);
        std::string page = bytes.mid(second).toStdString();
        ogg::renumberPage(page, 0);
        bytes.replace(second, qsizetype(page.size()), QByteArray::fromStdString(page));
        {
            QFile file(output);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(file.write(bytes), bytes.size());
        }
        QString reason;
        QVERIFY2(copyTags(input, output, &reason), qPrintable(reason));

        const QByteArray after = contentOf(output);
        MemoryTagSource source(std::string_view(after.constData(), std::size_t(after.size())));
        QList<quint32> sequences;
        int beginnings = 0;
        ogg::PageHead head;
        while (ogg::nextPage(source, head) == WalkStep::Found && source.skip(head.bodySize) && sequences.size() < 3) {
            sequences << head.sequence;
            beginnings += head.beginsStream();
        }
        QCOMPARE(sequences, (QList<quint32>{0, 1, 2}));
        QCOMPARE(beginnings, 1);
        MemoryTagSource again(std::string_view(after.constData(), std::size_t(after.size())));
        const TagReadResult read = readTagSet(again);
        QCOMPARE(QString::fromStdString(read.reason), QString());
        QCOMPARE(readTags(output).tags.value(QStringLiteral("TITLE")), QStringList{"Numbered"});
    }

    // A WMA output with two header extension objects (a file should have
    // one): the metadata library goes into the first only, and the second
    // loses its old one, so every further value is there once.
    void wmaWithTwoHeaderExtensions()
    {
        Workspace ws(true);
        const QStringList genres{"Rock", "Pop", "Jazz"};
        const QString input = makeTaggedInput(ws, false, {{"TITLE", {"Twice"}}, {"GENRE", genres}});
        QVERIFY(!input.isEmpty());
        const QString output = convertWithFfmpeg(ws, input, false);
        QVERIFY(!output.isEmpty());
        QByteArray bytes = contentOf(output);
        const auto number = [&bytes](qsizetype at, int size) {
            quint64 value = 0;
            for (int i = size - 1; i >= 0; --i)
                value = (value << 8) | quint8(bytes.at(at + i));
            return value;
        };
        const auto put = [&bytes](qsizetype at, quint64 value, int size) {
            for (int i = 0; i < size; ++i)
                bytes[at + i] = char((value >> (8 * i)) & 0xFF);
        };
        // The header's objects: the extension copied to stand after itself.
        const qsizetype headerSize = qsizetype(number(16, 8));
        qsizetype extension = -1;
        qsizetype properties = -1;
        for (qsizetype at = 30; at + 24 <= headerSize; at += qsizetype(number(at + 16, 8))) {
            if (bytes.mid(at, 16) == QByteArray(asf::kHeaderExtension.data(), 16))
                extension = at;
            if (bytes.mid(at, 16) == QByteArray(asf::kFileProperties.data(), 16))
                properties = at;
        }
        QVERIFY(extension > 0 && properties > 0);
        // An old metadata library inside it, which the writer must not
        // keep in either copy.
        const QByteArray name = QByteArray("W\0M\0/\0G\0e\0n\0r\0e\0\0\0", 18);
        const QByteArray value = QByteArray("O\0l\0d\0\0\0", 8);
        QByteArray library = QByteArray(asf::kMetadataLibrary.data(), 16);
        const quint64 librarySize = 24 + 2 + 12 + quint64(name.size() + value.size());
        for (int i = 0; i < 8; ++i)
            library += char((librarySize >> (8 * i)) & 0xFF);
        library += QByteArray("\x01\x00\x00\x00\x00\x00", 6) + char(name.size()) + QByteArray("\x00\x00\x00", 3)
                   + char(value.size()) + QByteArray(3, '\0') + name + value;
        const qsizetype extensionSize = qsizetype(number(extension + 16, 8));
        bytes.insert(extension + extensionSize, library);
        put(extension + 16, quint64(extensionSize + library.size()), 8);
        put(extension + 42, number(extension + 42, 4) + quint64(library.size()), 4);
        const QByteArray copy = bytes.mid(extension, extensionSize + library.size());
        bytes.insert(extension + copy.size(), copy);
        put(16, quint64(headerSize + library.size() + copy.size()), 8);
        put(24, number(24, 4) + 1, 4);
        put(properties + 40, quint64(bytes.size()), 8);
        {
            QFile file(output);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(file.write(bytes), bytes.size());
        }
        QCOMPARE(readTags(output).tags.value(QStringLiteral("GENRE")), (QStringList{"Old", "Old"}));

        QString reason;
        QVERIFY2(copyTags(input, output, &reason), qPrintable(reason));
        QCOMPARE(readTags(output).tags.value(QStringLiteral("GENRE")), genres);
        QCOMPARE(readTags(output).tags.value(QStringLiteral("TITLE")), QStringList{"Twice"});
        const QByteArray after = contentOf(output);
        MemoryTagSource source(std::string_view(after.constData(), std::size_t(after.size())));
        const TagReadResult read = readTagSet(source);
        QCOMPARE(QString::fromStdString(read.reason), QString());
        const auto genre = std::find_if(read.tags.fields.begin(), read.tags.fields.end(),
                                        [](const TagField &field) { return field.name == "GENRE"; });
        QVERIFY(genre != read.tags.fields.end());
        QCOMPARE(genre->values.size(), std::size_t(3));
    }

    // A WMA output whose header holds an Extended Stream Properties object,
    // which readers walk by what it carries rather than by its size (the
    // converter writes none): no tag placed after it could be counted on to
    // be found, so the write is refused and the output left as it was.
    void wmaWithExtendedStreamProperties()
    {
        Workspace ws(true);
        const QString input = makeTaggedInput(ws, false, {{"TITLE", {"Hidden"}}});
        QVERIFY(!input.isEmpty());
        const QString output = convertWithFfmpeg(ws, input, false);
        QVERIFY(!output.isEmpty());
        QByteArray bytes = contentOf(output);
        // One more object after the header's first: its GUID and a stated
        // size of 64 bytes, shorter than the fields it would carry.
        QByteArray object = QByteArray(asf::kExtendedStreamProperties.data(), 16) + QByteArray("\x40", 1)
                            + QByteArray(64 - 17, '\0');
        const qsizetype first = 30 + qsizetype(quint8(bytes.at(46))) + 256 * qsizetype(quint8(bytes.at(47)));
        bytes.insert(first, object);
        const auto add = [&bytes](qsizetype at, int size, qsizetype more) {
            quint64 value = 0;
            for (int i = size - 1; i >= 0; --i)
                value = (value << 8) | quint8(bytes.at(at + i));
            value += quint64(more);
            for (int i = 0; i < size; ++i)
                bytes[at + i] = char((value >> (8 * i)) & 0xFF);
        };
        add(16, 8, object.size());
        add(24, 4, 1);
        {
            QFile file(output);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(file.write(bytes), bytes.size());
        }
        QString reason;
        QVERIFY(!copyTags(input, output, &reason));
        QCOMPARE(reason, QStringLiteral("the output's header cannot be read"));
        QCOMPARE(contentOf(output), bytes);
    }

    // The converter's lossless Ogg FLAC of input in the output folder; empty
    // when it cannot be made.
    static QString losslessOutput(const Workspace &ws, const QString &input)
    {
        const QString output = ws.outDir() + QStringLiteral("/out.ogg");
        const bool made = !input.isEmpty()
                          && runTool(QStringLiteral("ffmpeg"),
                                     QStringList{"-v", "error"}
                                         + converterArguments(input, output, true, {OutputQuality::Kind::Lossless, 0}));
        return made ? output : QString();
    }

    // TagLib writes an Ogg FLAC's comment block without the mark of the last
    // metadata block that ffmpeg gave it; the tagged output has it back, so
    // a reader of the blocks stops there and does not take the audio for
    // one.
    void oggFlacCommentStaysLastBlock()
    {
        Workspace ws(true);
        const QString input = makeTaggedInput(ws, true, {{"TITLE", {"Lossless"}}});
        const QString output = losslessOutput(ws, input);
        QVERIFY(!output.isEmpty());
        QString reason;
        QVERIFY2(copyTags(input, output, &reason), qPrintable(reason));
        const QByteArray after = contentOf(output);
        MemoryTagSource source(std::string_view(after.constData(), std::size_t(after.size())));
        ogg::PageHead head;
        // The first page holds the identification packet alone; the
        // comment block begins the second.
        QVERIFY(ogg::nextPage(source, head) == WalkStep::Found && source.skip(head.bodySize));
        QVERIFY(ogg::nextPage(source, head) == WalkStep::Found);
        char block = 0;
        QVERIFY(source.readExactly(&block, 1));
        QCOMPARE(int(quint8(block)), 0x84);
        QCOMPARE(readTags(output).tags.value(QStringLiteral("TITLE")), QStringList{"Lossless"});
    }

    // The comment packet the writer renders itself, long enough to span
    // several pages (a value of 300,000 bytes) and with a picture, reads
    // back whole in TagLib and ffprobe for each codec, and the audio after
    // it still plays to its end.
    void oggCommentOverPages_data()
    {
        QTest::addColumn<QString>("codec");
        QTest::newRow("Vorbis") << QStringLiteral("libvorbis");
        QTest::newRow("Opus") << QStringLiteral("libopus");
        QTest::newRow("FLAC") << QStringLiteral("flac");
    }

    void oggCommentOverPages()
    {
        QFETCH(QString, codec);
        Workspace ws(true);
        const QString output = ws.path(QStringLiteral("tone.ogg"));
        QVERIFY(makeMedia(output, {"-f", "lavfi", "-i", "sine=d=2", "-c:a", codec, "-f", "ogg"}));
        const double before = audioDuration(output);
        // Four-byte characters, so a page may end inside one.
        QString title(100000, u'x');
        title += QString::fromUtf8("ðµ").repeated(50000);
        TagSet tags;
        tags.family = TagFamily::Ogg;
        tags.fields = {{"TITLE", {title.toStdString()}}, {"ARTIST", {"Ann", "Bob"}}, {"album", {"Lower"}}};
        tags.pictures = {{3, "image/png", "front", m_png.toStdString()}};
        const Result<QStringList> written = rewriteWithTags(std::move(tags), output);
        QVERIFY2(written, qPrintable(written.reason()));
        const ReadTags read = readTags(output);
        QVERIFY(read.readable);
        QCOMPARE(read.tags.value(QStringLiteral("TITLE")), QStringList{title});
        QCOMPARE(read.tags.value(QStringLiteral("ARTIST")), (QStringList{"Ann", "Bob"}));
        QCOMPARE(read.tags.value(QStringLiteral("ALBUM")), QStringList{"Lower"});
        QCOMPARE(read.pictures.size(), 1);
        QCOMPARE(read.pictures.front().data, m_png);
        const QString probed = probedTags(output);
        QVERIFY2(probed.contains(QStringLiteral("TAG:ARTIST=Ann")) || probed.contains(QStringLiteral("TAG:artist=Ann")),
                 qPrintable(probed.left(300)));
        QVERIFY(probed.contains(title));
        QCOMPARE(ffprobeRefusal(output), QString());
        QCOMPARE(audioDuration(output), before);
    }

    // An Ogg FLAC whose stream information says no block follows, though
    // the comment does: the tag library would write the comment over the
    // stream's own header. The write is refused and the output left as it
    // was.
    void oggFlacWithMisplacedLastBlock()
    {
        Workspace ws(true);
        const QString input = makeTaggedInput(ws, true, {{"TITLE", {"Lossless"}}});
        const QString output = losslessOutput(ws, input);
        QVERIFY(!output.isEmpty());
        QByteArray bytes = contentOf(output);
        MemoryTagSource source(std::string_view(bytes.constData(), std::size_t(bytes.size())));
        ogg::PageHead head;
        QVERIFY(ogg::nextPage(source, head) == WalkStep::Found);
        std::string page = bytes.left(qsizetype(head.raw.size() + head.bodySize)).toStdString();
        page[head.raw.size() + 13] = char(page[head.raw.size() + 13] | 0x80);
        ogg::renumberPage(page, head.sequence);
        bytes.replace(0, qsizetype(page.size()), QByteArray::fromStdString(page));
        QFile file(output);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        file.close();
        QString reason;
        QVERIFY(!copyTags(input, output, &reason));
        QCOMPARE(reason, QStringLiteral("the output's tags cannot be read"));
        QCOMPARE(contentOf(output), bytes);
    }

    // Tags beyond the unified names go across under their own names, the
    // names the formats spell differently as the common taggers map them;
    // what describes the input's encoding stays behind, and what Ogg cannot
    // hold is named.
    void wmaNamesToOgg()
    {
        RealBatch s;
        const QString input = s.ws.path(QStringLiteral("in/names.wma"));
        QVERIFY(makeTone(input, QStringLiteral("wmav2")));
        {
            TagLib::ASF::File file(QFile::encodeName(input).constData());
            TagLib::ASF::Tag *tag = file.tag();
            tag->setTitle("Names");
            const QList<std::pair<const char *, QString>> texts{
                {"replaygain_track_gain", "-6.50 dB"}, {"REPLAYGAIN_TRACK_PEAK", "0.988"}, {"RIPPER", "EAC"},
                {"WM/CatalogNo", "CAT-1"}, {"WM/InitialKey", "Am"}, {"WM/Director", "Dee"},
                {"WM/Comments", "remark"}, {"WM/Text", "text"}, {"WM/ContentGroupDescription", "Group"},
                {"WM/Work", "Opus 1"}, {"WM/PartOfSet", "1/2"}, {"WMFSDKVersion", "12.0.1"},
                {"WM/EncodingSettings", "VBR 90"}};
            for (const auto &[name, value] : texts)
                tag->setAttribute(name, TagLib::ASF::Attribute(toTagLib(value)));
            tag->setAttribute("WM/SharedUserRating", TagLib::ASF::Attribute(75u));
            tag->setAttribute("IsVBR", TagLib::ASF::Attribute(true));
            tag->setAttribute("WM/WMADRCPeakReference", TagLib::ASF::Attribute(3000u));
            tag->setAttribute(toTagLib(QStringLiteral("Ünïcode")), TagLib::ASF::Attribute(TagLib::String("u")));
            tag->setAttribute("WM/MCDI", TagLib::ASF::Attribute(TagLib::ByteVector("\x01\x02", 2)));
            QVERIFY(file.save());
        }
        s.batch.direction = true;
        s.batch.addRow(input);
        QVERIFY(s.run());
        QCOMPARE(s.batch.messages.join(u'\n'), QString());
        const RowResult &result = s.batch.results[0];
        QVERIFY(result.tagsCopied);
        QCOMPARE(result.tagsNotCopied,
                 QStringList({"WM/MCDI (binary values)",
                              "Ünïcode (Ogg tag names hold only ASCII letters, digits and signs, without \"=\" or \"~\")"}));
        const QString output = s.ws.outDir() + QStringLiteral("/names.ogg");
        const QMap<QString, QStringList> expected{
            {"TITLE", {"Names"}}, {"REPLAYGAIN_TRACK_GAIN", {"-6.50 dB"}}, {"REPLAYGAIN_TRACK_PEAK", {"0.988"}},
            {"RIPPER", {"EAC"}}, {"CATALOGNUMBER", {"CAT-1"}}, {"INITIALKEY", {"Am"}}, {"DIRECTOR", {"Dee"}},
            {"RATING", {"80"}}, {"WM/COMMENTS", {"remark"}}, {"WM/TEXT", {"text"}}, {"GROUPING", {"Group"}},
            {"WORK", {"Opus 1"}}, {"DISCNUMBER", {"1"}}, {"DISCTOTAL", {"2"}}};
        QCOMPARE(oggFields(output), expected);
        const QString probed = probedTags(output);
        for (const char *line : {"TAG:RIPPER=EAC", "TAG:GROUPING=Group", "TAG:DISCTOTAL=2"})
            QVERIFY2(probed.contains(QLatin1String(line)), qPrintable(probed));
    }

    void oggNamesToWma()
    {
        RealBatch s;
        const Fields fields{{"REPLAYGAIN_TRACK_GAIN", "-6.50 dB"}, {"RIPPER", "EAC"}, {"unicodetag", "ü"},
                            {"TESTDESCRIPTION", "desc"}, {"GROUPING", "Group"}, {"WORK", "Opus 1"},
                            {"KEY", "Am"}, {"RATING", "60"}, {"DISCNUMBER", "1"}, {"DISCTOTAL", "2"},
                            {"TRACKTOTAL", "12"}, {"CATALOGNUMBER", "CAT-1"}, {"DIRECTOR", "Dee"},
                            {"ENCODER", "an encoder"}};
        const QString input = makeTaggedInput(s.ws, false, Tags{{"TITLE", {"Names"}}}, {}, fields);
        QVERIFY(!input.isEmpty());
        s.batch.direction = false;
        s.batch.addRow(input);
        QVERIFY(s.run());
        QCOMPARE(s.batch.messages.join(u'\n'), QString());
        QVERIFY(s.batch.results[0].tagsCopied);
        QCOMPARE(s.batch.results[0].tagsNotCopied, QStringList());
        const QString output = s.ws.outDir() + QStringLiteral("/song.wma");
        const QMap<QString, QStringList> expected{
            {"REPLAYGAIN_TRACK_GAIN", {"-6.50 dB"}}, {"RIPPER", {"EAC"}}, {"UNICODETAG", {"ü"}},
            {"TESTDESCRIPTION", {"desc"}}, {"WM/ContentGroupDescription", {"Group"}}, {"WM/Work", {"Opus 1"}},
            {"WM/InitialKey", {"Am"}}, {"WM/SharedUserRating", {"50"}}, {"WM/PartOfSet", {"1/2"}},
            {"TRACKTOTAL", {"12"}}, {"WM/CatalogNo", {"CAT-1"}}, {"WM/Director", {"Dee"}}};
        QCOMPARE(wmaAttributes(output), expected);
        const QString probed = probedTags(output);
        for (const char *line : {"TAG:RIPPER=EAC", "TAG:WM/ContentGroupDescription=Group", "TAG:title=Names"})
            QVERIFY2(probed.contains(QLatin1String(line)), qPrintable(probed));
        // Only the title was there: the other content description fields
        // take no bytes, not even a terminating zero.
        QCOMPARE(contentDescriptionLengths(output), QList<int>({12, 0, 0, 0, 0}));
    }

    // Opus's R128 gains, against -23 LUFS, reach a WMA as ReplayGain values
    // against ReplayGain's -18 LUFS.
    void opusGainsAsReplayGain()
    {
        RealBatch s;
        const QString input = s.ws.path(QStringLiteral("in/gain.ogg"));
        QVERIFY(makeTone(input, QStringLiteral("libopus")));
        QVERIFY(writeTags(input, Tags{{"TITLE", {"Gain"}}}, {},
                          Fields{{"R128_TRACK_GAIN", "-2560"}, {"R128_ALBUM_GAIN", "256"}}));
        s.batch.direction = false;
        s.batch.addRow(input);
        QVERIFY(s.run());
        QCOMPARE(s.batch.messages.join(u'\n'), QString());
        const QMap<QString, QStringList> expected{{"REPLAYGAIN_TRACK_GAIN", {"-5.00 dB"}},
                                                  {"REPLAYGAIN_ALBUM_GAIN", {"6.00 dB"}}};
        QCOMPARE(wmaAttributes(s.ws.outDir() + QStringLiteral("/gain.wma")), expected);
    }

    // A NUL inside a value or a picture's text ends it where a reader of
    // the WMA would end it anyway, and says so; all else stays exact.
    void nulCutsTheText()
    {
        RealBatch s;
        // Not "nul": Windows takes that name for its null device.
        const QString input = s.ws.path(QStringLiteral("in/cut.ogg"));
        QVERIFY(makeTone(input, QStringLiteral("libvorbis")));
        {
            TagLib::FileRef file(QFile::encodeName(input).constData());
            auto *xiph = dynamic_cast<TagLib::Ogg::XiphComment *>(file.tag());
            QVERIFY(xiph);
            xiph->addField("ARTIST", TagLib::String(std::wstring(L"a\0b", 3)));
            xiph->addField("ALBUM", TagLib::String("Whole"));
            auto *picture = new TagLib::FLAC::Picture;
            picture->setType(TagLib::FLAC::Picture::FrontCover);
            picture->setMimeType(TagLib::String(std::wstring(L"image/png\0x", 11)));
            picture->setDescription(TagLib::String(std::wstring(L"d\0e", 3)));
            picture->setData(toTagLib(m_png));
            xiph->addPicture(picture);
            QVERIFY(file.save());
        }
        // TagLib keeps the NUL when it writes (and cuts at it when it reads).
        QVERIFY(contentOf(input).contains(QByteArray("ARTIST=a\0b", 10)));
        s.batch.direction = false;
        s.batch.addRow(input);
        QVERIFY(s.run());
        const RowResult &result = s.batch.results[0];
        QVERIFY(result.tagsCopied);
        QCOMPARE(result.tagsCut, QStringList({"ARTIST (a value cut at a NUL character)",
                                              "pictures (a MIME type or description cut at a NUL character)"}));
        const ReadTags out = readTags(s.ws.outDir() + QStringLiteral("/cut.wma"));
        QCOMPARE(out.tags.value("ARTIST"), QStringList{"a"});
        QCOMPARE(out.tags.value("ALBUM"), QStringList{"Whole"});
        QCOMPARE(out.pictures,
                 QList<TestPicture>{TestPicture({TagLib::FLAC::Picture::FrontCover, "image/png", "d", m_png})});
    }

    void wmaNameLimits_data()
    {
        QTest::addColumn<int>("nameLength");
        QTest::addColumn<int>("names");
        QTest::addColumn<QStringList>("cuts");
        QTest::addColumn<int>("kept"); // the names kept besides ALBUM
        QTest::newRow("a name of 32,766 units") << 32766 << 1 << QStringList() << 1;
        QTest::newRow("a name of 32,767 units")
            << 32767 << 1
            << QStringList{QString(32, u'N') + QStringLiteral("\u2026 (a name of 32,767 characters, more than WMA holds: left out)")}
            << 0;
        // 65,535 in the extended content description, as many in the
        // metadata library.
        QTest::newRow("150,000 names") << 8 << 150000
                                       << QStringList{"tags (150,001 names, 131,070 kept: a WMA file holds no more)"}
                                       << 131069;
    }

    // A WMA counts a name's bytes and each object's names in 16 bits: what
    // goes past is left out and said, and the file reads back whole with
    // every name it kept.
    void wmaNameLimits()
    {
        QFETCH(int, nameLength);
        QFETCH(int, names);
        QFETCH(QStringList, cuts);
        QFETCH(int, kept);
        Workspace ws(true);
        const QString input = makeTaggedInput(ws, false, {});
        QVERIFY(!input.isEmpty());
        const QString output = convertWithFfmpeg(ws, input, false);
        QVERIFY(!output.isEmpty());
        TagSet tags;
        tags.family = TagFamily::Ogg;
        tags.fields.push_back({"ALBUM", {"Album"}});
        for (int i = 0; i < names; ++i) {
            std::string name = names == 1 ? std::string(std::size_t(nameLength), 'N')
                                          : QStringLiteral("K%1").arg(i, 7, 10, QChar(u'0')).toStdString();
            tags.fields.push_back({std::move(name), {"v"}});
        }
        const Result<QStringList> written = rewriteWithTags(std::move(tags), output);
        QVERIFY2(written, qPrintable(written.reason()));
        QCOMPARE(*written, cuts);
        // ffprobe looks each name up in a linear list: over 131,070 names
        // it takes minutes, so only TagLib reads that file back.
        if (names == 1)
            QCOMPARE(ffprobeRefusal(output), QString());
        TagLib::ASF::File file(QFile::encodeName(output).constData());
        QVERIFY(file.isValid());
        const TagLib::ASF::AttributeListMap &attributes = file.tag()->attributeListMap();
        QCOMPARE(int(attributes.size()), kept + 1);
        QVERIFY(attributes.contains("WM/AlbumTitle"));
        if (names > 1) {
            QVERIFY(attributes.contains("K0131068") && !attributes.contains("K0131069"));
            // Past the extended content description's count, in the library.
            QCOMPARE(attributes["K0131068"].front().toString(), TagLib::String("v"));
        }
    }

    // The reader hands on no more of an Ogg's names than a WMA might hold,
    // its title among them wherever it sorts, and counts the rest for the
    // writer's note.
    void readerKeepsWhatWmaHolds()
    {
        Workspace ws;
        const QString input = ws.path(QStringLiteral("in/names.ogg"));
        QVERIFY(makeTone(input, QStringLiteral("libopus")));
        Fields fields;
        const int names = int(kMaxWmaNames) + 100;
        for (int i = 0; i < names; ++i)
            fields.insert(QStringLiteral("K%1").arg(i, 7, 10, QChar(u'0')), QStringLiteral("v"));
        QVERIFY(writeTags(input, Tags{{"TITLE", {"Kept"}}}, {}, fields));
        QFile file(input);
        QVERIFY(file.open(QIODevice::ReadOnly));
        FileTagSource source(file.handle());
        const TagReadResult read = readTagSet(source);
        QCOMPARE(read.reason, std::string());
        QCOMPARE(read.tags.fields.size(), std::size_t(kMaxWmaNames) + 1);
        QCOMPARE(read.tags.namesLeftOut, std::uint32_t(100));
        QCOMPARE(read.tags.values("TITLE"), std::vector<std::string>{"Kept"});
        QCOMPARE(read.tags.fields[kMaxWmaNames - 1].name, QStringLiteral("K%1").arg(kMaxWmaNames - 1, 7, 10, QChar(u'0')).toStdString());
    }

    // An R128 gain outside its signed 16 bits is no gain: it goes to
    // neither output, nor becomes a ReplayGain value, and is named; so is
    // an Ogg field without a name.
    void gainsOutOfRangeAndNamelessFields()
    {
        Workspace ws;
        const QString input = ws.path(QStringLiteral("in/gain.ogg"));
        QVERIFY(makeTone(input, QStringLiteral("libopus")));
        QVERIFY(writeTags(input, Tags{{"TITLE", {"Gain"}}}, {},
                          Fields{{"R128_TRACK_GAIN", "99999999"}, {"R128_ALBUM_GAIN", "32768"}, {"Q", "nameless"}}));
        // The field's name taken away: "==nameless" has none.
        QByteArray bytes = contentOf(input);
        const qsizetype at = bytes.indexOf("Q=nameless");
        QVERIFY(at > 0);
        bytes[at] = '=';
        QFile file(input);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        file.close();
        QVERIFY(file.open(QIODevice::ReadOnly));
        FileTagSource source(file.handle());
        const TagReadResult read = readTagSet(source);
        QCOMPARE(read.reason, std::string());
        QCOMPARE(notCarried(read.tags, TagFamily::Asf),
                 (std::vector<std::string>{"==nameless (a field without a name)",
                                           "R128_ALBUM_GAIN, R128_TRACK_GAIN (a gain out of range)"}));
        const OutputTags toWma = outputTags(read.tags, TagFamily::Asf);
        QCOMPARE(toWma.fields.size(), std::size_t(1));
        QCOMPARE(toWma.fields.front().name, std::string("TITLE"));

        // The other way, the gains a WMA holds as attributes: the edges of
        // the range go across, what lies past them does not.
        TagSet wma;
        wma.family = TagFamily::Asf;
        wma.fields = {{"R128_ALBUM_GAIN", {"-32768"}}, {"R128_TRACK_GAIN", {"32767", "32768"}}};
        QCOMPARE(notCarried(wma, TagFamily::Ogg), std::vector<std::string>{"R128_TRACK_GAIN (a gain out of range)"});
        const OutputTags toOgg = outputTags(wma, TagFamily::Ogg);
        QCOMPARE(toOgg.fields.size(), std::size_t(2));
        QCOMPARE(toOgg.fields[0].values, std::vector<std::string>{"-32768"});
        QCOMPARE(toOgg.fields[1].values, std::vector<std::string>{"32767"});
    }

    // Ogg names do not differ by case alone: a WMA's names that do become
    // one field, at the first one's place, with every value in order.
    void namesDifferingInCaseBecomeOne()
    {
        TagSet wma;
        wma.family = TagFamily::Asf;
        wma.fields = {{"Mood", {"calm"}}, {"ARTIST", {"Ann"}}, {"MOOD", {"dark", "slow"}}, {"mood", {"late"}},
                      {"TITLE", {"T"}}};
        const OutputTags toOgg = outputTags(wma, TagFamily::Ogg);
        QCOMPARE(toOgg.fields.size(), std::size_t(3));
        QCOMPARE(outputName(toOgg.fields[0].name, TagFamily::Ogg), std::string("MOOD"));
        QCOMPARE(toOgg.fields[0].values, (std::vector<std::string>{"calm", "dark", "slow", "late"}));
        QCOMPARE(outputName(toOgg.fields[1].name, TagFamily::Ogg), std::string("ARTIST"));
        QCOMPARE(outputName(toOgg.fields[2].name, TagFamily::Ogg), std::string("TITLE"));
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
