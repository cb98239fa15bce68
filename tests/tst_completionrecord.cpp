// The completion record: its text, the judgement of what a run finds at an
// output name, and its reader, on outputs as the tag writer makes them (then
// edited by a user) and on files made by hand as anyone could plant them.
#include "completionrecord.h"
#include "converterarguments.h"
#include "ffmpegtools.h"
#include "tagcopy.h"
#include "tagtools.h"
#include "walkers.h"

#include <QTemporaryDir>
#include <QTest>

#include <asffile.h>
#include <vorbisfile.h>

#include <algorithm>
#include <cstdint>

Q_DECLARE_METATYPE(RecordMatch)

namespace {

QByteArray le(quint64 value, int size)
{
    QByteArray out;
    for (int i = 0; i < size; ++i)
        out += char((value >> (8 * i)) & 0xFF);
    return out;
}

QByteArray utf16(const QByteArray &latin1, bool terminated = true)
{
    QByteArray out;
    for (const char c : latin1) {
        out += c;
        out += '\0';
    }
    if (terminated)
        out += QByteArray(2, '\0');
    return out;
}

// Bytes as an open file that counts every byte the reader is handed;
// unbuffered, so what is counted is what was asked for.
class CountingDevice final : public QIODevice
{
public:
    explicit CountingDevice(const QByteArray &bytes) : m_bytes(bytes) {}
    qint64 size() const override { return m_bytes.size(); }
    bool isSequential() const override { return false; }
    quint64 handedOut = 0;

protected:
    qint64 readData(char *data, qint64 max) override
    {
        const qint64 n = std::min<qint64>(max, m_bytes.size() - pos());
        if (n <= 0)
            return 0;
        std::copy_n(m_bytes.constData() + pos(), n, data);
        handedOut += quint64(n);
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_bytes;
};

// The record every hand-made file carries, and one of the old version.
const CompletionRecord kRecord = [] {
    CompletionRecord record;
    record.nameKey = 0x1111;
    record.pathKey = 0x2222;
    record.settingsKey = 0x3333;
    record.inputSize = 4000;
    record.inputModified = 1700000000000;
    record.audioSize = 200;
    return record;
}();
const QByteArray kV1Text("tonkari/1 name=0000000000001111 size=0000000000000fa0 mtime=0000018bcfe56800 "
                         "out=00000000000001f4");

// --- Ogg, by hand -------------------------------------------------------------

// Packets laid out in pages of at most `segments` lacing values, each page
// with its head (no checksum: the reader checks none); the first page of a
// stream begins it.
QByteArray oggPages(const QList<QByteArray> &packets, int segments = 255, bool first = false)
{
    QByteArray lacing, body, out;
    for (const QByteArray &packet : packets) {
        qsizetype n = packet.size();
        for (; n >= 255; n -= 255)
            lacing += char(255);
        lacing += char(n);
        body += packet;
    }
    qsizetype at = 0;
    for (qsizetype i = 0; i < lacing.size(); i += segments) {
        const QByteArray lace = lacing.mid(i, segments);
        qsizetype size = 0;
        for (const char c : lace)
            size += quint8(c);
        out += QByteArray("OggS\0", 5) + char(first && i == 0 ? 0x02 : 0) + le(0, 8) + le(7, 4) + le(0, 4) + le(0, 4)
               + char(lace.size()) + lace + body.mid(at, size);
        at += size;
    }
    return out;
}

QByteArray commentList(const QList<QByteArray> &fields)
{
    QByteArray out = le(6, 4) + "vendor" + le(quint64(fields.size()), 4);
    for (const QByteArray &field : fields)
        out += le(quint64(field.size()), 4) + field;
    return out;
}

const QByteArray kVorbisId = QByteArray("\x01vorbis", 7) + le(0, 4) + char(2) + le(44100, 4) + QByteArray(14, '\0');
const QByteArray kOggAudio = oggPages({QByteArray(200 - 28, 'a')});

// A Vorbis stream of the comment fields, its comment packet in pages of
// `segments` lacing values, then kOggAudio (200 bytes).
QByteArray vorbis(const QList<QByteArray> &fields, int segments = 255)
{
    return oggPages({kVorbisId}, 255, true)
           + oggPages({QByteArray("\x03vorbis", 7) + commentList(fields) + char(1), QByteArray("\x05vorbis", 7)},
                      segments)
           + kOggAudio;
}

QByteArray field(const QByteArray &name, const QByteArray &value = kRecord.text())
{
    return name + '=' + value;
}

// --- ASF, by hand -------------------------------------------------------------

QByteArray asfObject(const AsfGuid &id, const QByteArray &body)
{
    return QByteArray(id.data(), 16) + le(quint64(24 + body.size()), 8) + body;
}

// An extended content description attribute, type 0 a string.
QByteArray attribute(const QByteArray &name, const QByteArray &value = utf16(kRecord.text()), int type = 0)
{
    return le(quint64(utf16(name).size()), 2) + utf16(name) + le(quint64(type), 2) + le(quint64(value.size()), 2)
           + value;
}

QByteArray description(const QList<QByteArray> &attributes)
{
    return asfObject(asf::kExtendedContentDescription, le(quint64(attributes.size()), 2) + attributes.join());
}

// A header of the objects (its size as given, or its own), then 200 bytes
// of audio part.
QByteArray wma(const QList<QByteArray> &objects, std::optional<quint64> headerSize = {})
{
    const QByteArray body = objects.join();
    return QByteArray(asf::kHeader.data(), 16) + le(headerSize.value_or(quint64(30 + body.size())), 8)
           + le(quint64(objects.size()), 4) + QByteArray("\x01\x02", 2) + body + QByteArray(200, 'd');
}

} // namespace

class TestCompletionRecord : public QObject
{
    Q_OBJECT

private slots:
    // The text is of one width, read back as written; the old version's
    // still reads, with what it does not hold unknown.
    void text()
    {
        CompletionRecord record = kRecord;
        record.inputModified = -1;
        record.audioSize = std::int64_t(1) << 40;
        QCOMPARE(record.text().size(), kCompletionRecordSize);
        const auto back = CompletionRecord::parse(record.text());
        QVERIFY(back);
        QCOMPARE(back->text(), record.text());
        QCOMPARE(back->pathKey, record.pathKey);
        QCOMPARE(back->settingsKey, record.settingsKey);
        QCOMPARE(back->inputModified, std::int64_t(-1));
        QVERIFY(!CompletionRecord::parse(record.text().chopped(1)));
        for (const int at : {20, 40, 141}) {
            QByteArray bad = record.text();
            bad[at] = 'g';
            QVERIFY(!CompletionRecord::parse(bad));
        }

        const auto old = CompletionRecord::parse(kV1Text);
        QVERIFY(old);
        QCOMPARE(old->version, 1);
        QCOMPARE(old->nameKey, std::uint64_t(0x1111));
        QCOMPARE(old->audioSize, std::int64_t(500));
        QVERIFY(!old->pathKey && !old->settingsKey);
    }

    // The settings that shape an output each give their own key.
    void settingsKeys()
    {
        // The folder goes with the test, whichever check fails.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("input"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("input");
        file.close();
        QSet<std::uint64_t> keys;
        for (const bool toOgg : {true, false}) {
            for (const OutputQuality quality : {OutputQuality{}, OutputQuality{OutputQuality::Kind::Vorbis, 3},
                                                OutputQuality{OutputQuality::Kind::Vorbis, 6.5},
                                                OutputQuality{OutputQuality::Kind::WmaRate, 128},
                                                OutputQuality{OutputQuality::Kind::Lossless, 0}})
                keys.insert(*CompletionRecord::ofInput(path, outputSettingsText(toOgg, quality))->settingsKey);
        }
        QCOMPARE(keys.size(), 10);
        // The same input by another spelling of its path is the same input.
        const QString other = dir.path() + QStringLiteral("/./input");
        QCOMPARE(CompletionRecord::ofInput(other)->pathKey, CompletionRecord::ofInput(path)->pathKey);
    }

    void judgement_data()
    {
        QTest::addColumn<bool>("found");
        QTest::addColumn<QByteArray>("recordText");
        // The input as it is now: which of its keys and states differ.
        QTest::addColumn<QString>("changed");
        QTest::addColumn<qint64>("measuredAudio"); // -1: the tags' end not found
        QTest::addColumn<qint64>("fileSize");
        QTest::addColumn<RecordMatch>("expected");

        const QByteArray v2 = kRecord.text();
        QTest::newRow("no record") << false << QByteArray() << "" << 200ll << 900ll << RecordMatch::NotOurs;
        QTest::newRow("as made") << true << v2 << "" << 200ll << 900ll << RecordMatch::UpToDate;
        QTest::newRow("tags edited since") << true << v2 << "" << 200ll << 5000ll << RecordMatch::UpToDate;
        QTest::newRow("library moved") << true << v2 << "path" << 200ll << 900ll << RecordMatch::UpToDate;
        QTest::newRow("input grown") << true << v2 << "size" << 200ll << 900ll << RecordMatch::SameInputChanged;
        QTest::newRow("input touched") << true << v2 << "mtime" << 200ll << 900ll << RecordMatch::SameInputChanged;
        QTest::newRow("other settings") << true << v2 << "settings" << 200ll << 900ll << RecordMatch::SameInputChanged;
        QTest::newRow("audio cut") << true << v2 << "" << 199ll << 899ll << RecordMatch::SameInputChanged;
        QTest::newRow("audio grown") << true << v2 << "" << 201ll << 901ll << RecordMatch::SameInputChanged;
        QTest::newRow("cut in its tags") << true << v2 << "" << -1ll << 100ll << RecordMatch::SameInputChanged;
        QTest::newRow("same name, other input, changed")
            << true << v2 << "path size" << 200ll << 900ll << RecordMatch::OtherInput;
        QTest::newRow("same name, other input, cut") << true << v2 << "path" << 150ll << 900ll << RecordMatch::OtherInput;
        QTest::newRow("another name") << true << v2 << "name path" << 200ll << 900ll << RecordMatch::OtherInput;
        // The old version: its out= is the whole output's size.
        QTest::newRow("old, as made") << true << kV1Text << "settings" << 0ll << 500ll << RecordMatch::UpToDate;
        QTest::newRow("old, tags edited") << true << kV1Text << "" << 0ll << 600ll << RecordMatch::OtherInput;
        QTest::newRow("old, input changed") << true << kV1Text << "size" << 0ll << 500ll << RecordMatch::OtherInput;
    }

    void judgement()
    {
        QFETCH(bool, found);
        QFETCH(QByteArray, recordText);
        QFETCH(QString, changed);
        QFETCH(qint64, measuredAudio);
        QFETCH(qint64, fileSize);
        QFETCH(RecordMatch, expected);
        std::optional<FoundRecord> what;
        if (found) {
            const auto record = CompletionRecord::parse(recordText);
            QVERIFY(record);
            what = FoundRecord{*record, measuredAudio < 0 ? std::nullopt : std::optional(quint64(measuredAudio)),
                               quint64(fileSize)};
        }
        CompletionRecord input = kRecord;
        input.audioSize = 0;
        if (changed.contains(QLatin1String("name")))
            input.nameKey = 0x9999;
        if (changed.contains(QLatin1String("path")))
            input.pathKey = 0x9999;
        if (changed.contains(QLatin1String("settings")))
            input.settingsKey = 0x9999;
        if (changed.contains(QLatin1String("size")))
            ++input.inputSize;
        if (changed.contains(QLatin1String("mtime")))
            input.inputModified += 2000;
        QCOMPARE(matchRecord(what, input), expected);
    }

    // The reader takes a record only from its own field, wherever the walk
    // meets it, reads no more than its bound whatever the file, and
    // measures the audio part in the same pass.
    void reader_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("expected"); // the record's text; empty: none found
        QTest::addColumn<qint64>("audio");        // -1: the tags' end not found

        const QByteArray text = kRecord.text();
        const QByteArray other = QByteArray(text).replace("name=0000000000001111", "name=0000000000004444");
        QTest::newRow("vorbis") << vorbis({field("TITLE", "Song"), field("TONKARI_SOURCE")}) << text << 200ll;
        QTest::newRow("vorbis, name in any case") << vorbis({field("tonkari_Source")}) << text << 200ll;
        QTest::newRow("vorbis, the record's text in a COMMENT")
            << vorbis({field("COMMENT"), field("TONKARI_SOURCEX")}) << QByteArray() << -1ll;
        QTest::newRow("vorbis, a COMMENT before the field")
            << vorbis({field("COMMENT", other), field("TONKARI_SOURCE")}) << text << 200ll;
        QTest::newRow("vorbis, the comment over one-segment pages")
            << vorbis({field("LYRICS", QByteArray(3000, 'l')), field("TONKARI_SOURCE")}, 1) << text << 200ll;
        QTest::newRow("vorbis, old record") << vorbis({field("TONKARI_SOURCE", kV1Text)}) << kV1Text << 200ll;
        QTest::newRow("vorbis, a value of another width")
            << vorbis({field("TONKARI_SOURCE", text + ' ')}) << QByteArray() << -1ll;
        const QByteArray whole = vorbis({field("TONKARI_SOURCE"), field("LYRICS", QByteArray(3000, 'l'))}, 1);
        QTest::newRow("vorbis, cut in the header after the record")
            << whole.left(whole.size() - 200 - 1000) << text << -1ll;
        QTest::newRow("opus") << oggPages({QByteArray("OpusHead\x01\x02\x38\x01", 12) + le(48000, 4) + QByteArray(3, '\0')}, 255, true)
                                         + oggPages({"OpusTags" + commentList({field("TONKARI_SOURCE")})}) + kOggAudio
                              << text << 200ll;
        // FLAC: STREAMINFO at 44.1 kHz saying two header packets follow,
        // a picture block, then the comment block.
        QByteArray flacHead = QByteArray("\x7F" "FLAC\x01\x00\x00\x02" "fLaC\x00\x00\x00\x22", 17) + QByteArray(10, '\0')
                              + QByteArray("\x0A\xC4\x42", 3) + QByteArray(21, '\0');
        const QByteArray comments = commentList({field("TONKARI_SOURCE")});
        QTest::newRow("flac, comment after a picture")
            << oggPages({flacHead}, 255, true)
                   + oggPages({QByteArray("\x06\x00\x01\x00", 4) + QByteArray(256, 'p'),
                               QByteArray("\x84", 1) + le(0, 2).append(char(comments.size())) + comments})
                   + kOggAudio
            << text << 200ll;
        // Planted: a comment packet that never ends, over 100,000 empty pages.
        const QByteArray pageHead = QByteArray("OggS\0\0", 6) + le(0, 8) + le(7, 4) + le(0, 8);
        QByteArray planted = oggPages({kVorbisId}, 255, true) + pageHead + char(1) + char(255) + QByteArray(255, '=');
        planted += (pageHead + char(0)).repeated(100000);
        QTest::newRow("planted empty pages") << planted << QByteArray() << -1ll;

        QTest::newRow("wma, second attribute")
            << wma({description({attribute("WM/AlbumTitle", utf16("Album")), attribute("Tonkari/Source")})}) << text
            << 200ll;
        QTest::newRow("wma, in a second description object")
            << wma({description({attribute("Description")}), description({attribute("Tonkari/Source")})}) << text
            << 200ll;
        QTest::newRow("wma, the record's text in a Description")
            << wma({description({attribute("Description"), attribute("Tonkari/Sourcey")})}) << QByteArray() << -1ll;
        QTest::newRow("wma, as bytes") << wma({description({attribute("Tonkari/Source", utf16(text), 1)})})
                                       << QByteArray() << -1ll;
        QTest::newRow("wma, without its zero")
            << wma({description({attribute("Tonkari/Source", utf16(text, false))})}) << text << 200ll;
        // A header that says it is far larger than the file.
        const QByteArray inHeader = description({attribute("Tonkari/Source")});
        QTest::newRow("wma, header past the end") << wma({inHeader}, 30 + inHeader.size() + 201) << text << -1ll;
        QTest::newRow("wma, header of the largest size")
            << wma({inHeader}, quint64(INT64_MAX)) << text << -1ll;
        QTest::newRow("wma, header of no size") << wma({inHeader}, ~quint64(0)) << text << -1ll;
    }

    void reader()
    {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, expected);
        QFETCH(qint64, audio);
        CountingDevice device(file);
        QVERIFY(device.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
        const std::optional<FoundRecord> found = readCompletionRecord(device);
        // Every byte read counts, heads of empty pages too; the first few
        // are looked at once more to tell the container.
        QVERIFY2(device.handedOut <= kRecordSearchBytes + 16, QByteArray::number(device.handedOut));
        QCOMPARE(found.has_value(), !expected.isEmpty());
        if (!found)
            return;
        QCOMPARE(found->record.text(), CompletionRecord::parse(expected)->text());
        QCOMPARE(found->fileSize, quint64(file.size()));
        QCOMPARE(found->audioSize ? qint64(*found->audioSize) : -1ll, audio);
    }

    // The tag writer's outputs: the record found where the writer put it,
    // with the audio part it states; tags edited later leave the output
    // up to date, a cut audio part does not.
    void writtenOutputs_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("codec");
        QTest::newRow("vorbis") << "out.ogg" << "libvorbis";
        QTest::newRow("opus") << "out.ogg" << "libopus";
        QTest::newRow("flac") << "out.ogg" << "flac";
        QTest::newRow("wma") << "out.wma" << "wmav2";
    }

    void writtenOutputs()
    {
        QFETCH(QString, name);
        QFETCH(QString, codec);
        if (!ffmpegAvailable())
            QSKIP("ffmpeg is needed to make the outputs");
        QTemporaryDir dir;
        const QString output = dir.filePath(name);
        const QString input = dir.filePath(QStringLiteral("in.wma"));
        QVERIFY(makeTone(output, codec, {"-metadata", "comment=" + QString::fromLatin1(kRecord.text())}));
        QVERIFY(QFile::copy(output, input));
        const QByteArray settings = outputSettingsText(codec != QLatin1String("wmav2"), {});
        const CompletionRecord record = *CompletionRecord::ofInput(input, settings);
        TagSet tags;
        tags.family = TagFamily::Ogg;
        tags.fields = {{"TITLE", {"Song"}}, {"COMMENT", {kRecord.text().toStdString()}}};
        const Result<QStringList> written = rewriteWithTags(tags, output, &record);
        QVERIFY2(written, qPrintable(written.reason()));

        const auto judge = [&](const QByteArray &with) {
            QFile file(output);
            return file.open(QIODevice::ReadOnly) ? matchRecord(readCompletionRecord(file), *CompletionRecord::ofInput(input, with))
                                                  : RecordMatch::NotOurs;
        };
        QCOMPARE(judge(settings), RecordMatch::UpToDate);
        QCOMPARE(judge(outputSettingsText(codec != QLatin1String("wmav2"), {OutputQuality::Kind::Vorbis, 6})),
                 RecordMatch::SameInputChanged);

        // A user's tagger adds ReplayGain and lyrics: the tags grow, the
        // audio part stays.
        const qint64 before = QFileInfo(output).size();
        {
            TagLib::FileRef file(QFile::encodeName(output).constData());
            QVERIFY(!file.isNull());
            if (auto *asf = dynamic_cast<TagLib::ASF::File *>(file.file())) {
                asf->tag()->setAttribute("WM/Lyrics", TagLib::ASF::Attribute(TagLib::String(std::string(5000, 'l'))));
                asf->tag()->setAttribute("replaygain_track_gain", TagLib::ASF::Attribute(TagLib::String("-3.2 dB")));
            } else {
                auto *xiph = dynamic_cast<TagLib::Ogg::XiphComment *>(file.tag());
                QVERIFY(xiph);
                xiph->addField("LYRICS", TagLib::String(std::string(70000, 'l')));
                xiph->addField("REPLAYGAIN_TRACK_GAIN", "-3.2 dB");
            }
            QVERIFY(file.save());
        }
        QVERIFY(QFileInfo(output).size() > before);
        QCOMPARE(judge(settings), RecordMatch::UpToDate);

        QFile file(output);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.resize(file.size() - 100));
        file.close();
        QCOMPARE(judge(settings), RecordMatch::SameInputChanged);
    }
};

QTEST_GUILESS_MAIN(TestCompletionRecord)
#include "tst_completionrecord.moc"
