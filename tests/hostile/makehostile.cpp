// Makes hostile inputs for Tonkari's tag reading, and the seed corpus of the
// tag-reading fuzz target: audio from ffmpeg's generators, tags written with
// TagLib, then (for the crafted inputs) a few bytes patched in. Usage and
// the list of files: tests/hostile/README.md.

#include "../tagtools.h"
#include "walkers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTextStream>

#include <array>
#include <functional>

namespace {

QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

// --- bytes ---------------------------------------------------------------

QByteArray readWhole(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeWhole(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

void putLE32(QByteArray &bytes, qsizetype at, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char(value >> (8 * i));
}

quint32 getLE32(QByteArrayView bytes, qsizetype at)
{
    quint32 value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | quint8(bytes[at + i]);
    return value;
}

QByteArray guidBytes(const AsfGuid &guid)
{
    return QByteArray(guid.data(), qsizetype(guid.size()));
}

const QByteArray asfHeaderGuid = guidBytes(asf::kHeader);
const QByteArray asfFilePropertiesGuid = guidBytes(asf::kFileProperties);
const QByteArray asfHeaderExtensionGuid = guidBytes(asf::kHeaderExtension);

// --- Ogg pages -----------------------------------------------------------

struct OggPage {
    quint8 flags = 0;
    quint64 granule = 0;
    quint32 serial = 0;
    QList<quint8> lacing;
    QByteArray body;
};

quint32 oggCrc(QByteArrayView data)
{
    return ogg::pageChecksum(std::string_view(data.data(), std::size_t(data.size())));
}

// The pages of a file that holds one logical stream; empty when it is not
// a clean run of Ogg pages.
QList<OggPage> readOggPages(const QByteArray &file)
{
    QList<OggPage> pages;
    MemoryTagSource source(std::string_view(file.constData(), std::size_t(file.size())));
    ogg::PageHead head;
    for (;;) {
        const WalkStep step = ogg::nextPage(source, head);
        if (step == WalkStep::End)
            return pages;
        const std::string_view body = source.rest().substr(0, std::size_t(head.bodySize));
        if (step == WalkStep::Damaged || body.size() != head.bodySize)
            return {};
        source.skip(head.bodySize);
        OggPage page;
        page.flags = head.flags;
        page.granule = quint64(head.granule);
        page.serial = head.serial;
        for (const char lace : head.lacing)
            page.lacing << quint8(lace);
        page.body = QByteArray(body.data(), qsizetype(body.size()));
        pages << page;
    }
}

// The pages as a file: sequence numbers from 0 on, every checksum new.
QByteArray renderOggPages(const QList<OggPage> &pages)
{
    QByteArray file;
    quint32 sequence = 0;
    for (const OggPage &page : pages) {
        QByteArray header("OggS\0", 5);
        header += char(page.flags);
        for (int i = 0; i < 8; ++i)
            header += char(page.granule >> (8 * i));
        header += QByteArray(12, '\0');
        putLE32(header, 14, page.serial);
        putLE32(header, 18, sequence++);
        header += char(page.lacing.size());
        for (const quint8 value : page.lacing)
            header += char(value);
        QByteArray whole = header + page.body;
        putLE32(whole, 22, oggCrc(whole));
        file += whole;
    }
    return file;
}

// Where the bytes of one packet lie: runs of (page, offset in its body, size).
struct Run {
    qsizetype page;
    qsizetype offset;
    qsizetype size;
};
using PacketRuns = QList<Run>;

QList<PacketRuns> packetRuns(const QList<OggPage> &pages)
{
    QList<PacketRuns> packets;
    PacketRuns current;
    for (qsizetype p = 0; p < pages.size(); ++p) {
        qsizetype offset = 0;
        for (const quint8 value : pages[p].lacing) {
            if (value > 0)
                current << Run{p, offset, value};
            offset += value;
            if (value < 255) {
                packets << current;
                current.clear();
            }
        }
    }
    return packets;
}

QByteArray packetBytes(const QList<OggPage> &pages, const PacketRuns &runs)
{
    QByteArray bytes;
    for (const Run &run : runs)
        bytes += pages[run.page].body.mid(run.offset, run.size);
    return bytes;
}

// Writes bytes into a packet from its byte `at` on, across pages as needed.
void patchPacket(QList<OggPage> &pages, const PacketRuns &runs, qsizetype at, const QByteArray &bytes)
{
    qsizetype start = 0;
    for (const Run &run : runs) {
        for (qsizetype i = 0; i < run.size; ++i) {
            const qsizetype k = start + i - at;
            if (k >= 0 && k < bytes.size())
                pages[run.page].body[run.offset + i] = bytes[k];
        }
        start += run.size;
    }
}

// Appends packet on pages of its own (as many as it needs).
void appendPacket(QList<OggPage> &pages, const QByteArray &packet, quint32 serial, quint64 granule, quint8 flags = 0)
{
    qsizetype at = 0;
    bool continued = false;
    do {
        OggPage page;
        page.serial = serial;
        page.flags = flags | (continued ? 1 : 0);
        flags = 0;
        while (page.lacing.size() < 255) {
            const qsizetype value = std::min<qsizetype>(packet.size() - at, 255);
            page.lacing << quint8(value);
            page.body += packet.mid(at, value);
            at += value;
            if (value < 255)
                break;
        }
        const bool ends = page.lacing.back() < 255;
        page.granule = ends ? granule : ~quint64(0);
        pages << page;
        continued = !ends;
    } while (continued);
}

// --- making --------------------------------------------------------------

QStringList tone(const QStringList &codec, double seconds = 2)
{
    return QStringList{"-f", "lavfi", "-i", QStringLiteral("sine=frequency=440:duration=%1").arg(seconds)} + codec;
}

struct OggCodec {
    const char *name;
    QStringList ffmpeg;
    // Where the comment data TagLib parses begins in the comment packet.
    qsizetype commentOffset;
};

const QList<OggCodec> &oggCodecs()
{
    static const QList<OggCodec> codecs{
        {"vorbis", {"-c:a", "libvorbis"}, 7},
        {"opus", {"-c:a", "libopus"}, 8},
        {"speex", {"-c:a", "libspeex", "-ar", "16000"}, 0},
        // Short pages: TagLib 1.13 cannot read an Ogg FLAC it tagged whose
        // audio starts on the last page.
        {"flac", {"-c:a", "flac", "-f", "ogg", "-page_duration", "250000"}, 4},
    };
    return codecs;
}

// An Ogg file whose comment header is about kib KiB and declares a field
// length of 0xFFFFFFFC as its first field's, with as many fields as the
// header's size lets TagLib 1.13 believe: its 32-bit read position wraps
// back to that field every time, so each field copies the rest of the
// header.
bool makeCommentWrap(const QString &path, const OggCodec &codec, int kib)
{
    // One field, so the one TagLib copies is the long one.
    const QString filler = QString(kib * 1024, u'x');
    if (!makeMedia(path, tone(codec.ffmpeg)) || !writeTags(path, {{"TITLE", {filler}}}))
        return false;
    QList<OggPage> pages = readOggPages(readWhole(path));
    const QList<PacketRuns> runs = packetRuns(pages);
    if (runs.size() < 2)
        return false;
    const QByteArray packet = packetBytes(pages, runs[1]);
    const qsizetype data = codec.commentOffset;
    qsizetype dataSize = packet.size() - data;
    if (codec.commentOffset == 4) // a FLAC metadata block: its own length
        dataSize = qsizetype(quint8(packet[1])) << 16 | quint8(packet[2]) << 8 | quint8(packet[3]);
    if (packet.size() < data + 8)
        return false;
    const quint32 vendor = getLE32(packet, data);
    const qsizetype count = data + 4 + vendor;
    QByteArray patch(8, '\0');
    putLE32(patch, 0, quint32((dataSize - 8) / 4));
    putLE32(patch, 4, 0xFFFFFFFCu);
    patchPacket(pages, runs[1], count, patch);
    return writeWhole(path, renderOggPages(pages));
}

// An Ogg FLAC file with `blocks` more metadata blocks after its comment, the
// i-th made by block(i, last) with its header; perPage of them on a page.
bool makeFlacExtraBlocks(const QString &path, const QString &title, int blocks, int perPage,
                         const std::function<QByteArray(int, bool)> &block)
{
    if (!makeMedia(path, tone({"-c:a", "flac", "-f", "ogg"})) || !writeTags(path, {{"TITLE", {title}}}))
        return false;
    const QList<OggPage> pages = readOggPages(readWhole(path));
    const QList<PacketRuns> runs = packetRuns(pages);
    if (pages.isEmpty() || runs.isEmpty())
        return false;
    // Header packets: the first, then metadata blocks up to the one marked
    // last or the first audio frame (TagLib 1.13 writes the comment block
    // without the mark).
    qsizetype headers = 1;
    while (headers < runs.size()) {
        const QByteArray packet = packetBytes(pages, runs[headers]);
        if (packet.isEmpty() || quint8(packet[0]) == 0xff)
            break;
        ++headers;
        if (quint8(packet[0]) & 0x80)
            break;
    }
    if (headers >= runs.size())
        return false;
    const qsizetype audioPage = runs[headers].first().page;
    if (runs[headers].first().offset != 0 || runs[headers - 1].last().page >= audioPage)
        return false;

    const quint32 serial = pages.first().serial;
    QList<OggPage> out;
    QByteArray first = packetBytes(pages, runs[0]);
    const qsizetype declared = headers - 1 + blocks;
    first[7] = char(declared <= 0xffff ? declared >> 8 : 0);
    first[8] = char(declared <= 0xffff ? declared : 0);
    appendPacket(out, first, serial, 0, 0x02);
    for (qsizetype i = 1; i < headers; ++i) {
        QByteArray block = packetBytes(pages, runs[i]);
        block[0] = char(quint8(block[0]) & 0x7f);
        appendPacket(out, block, serial, 0);
    }
    for (int i = 0; i < blocks;) {
        if (perPage == 1) {
            appendPacket(out, block(i, i + 1 == blocks), serial, 0);
            ++i;
            continue;
        }
        // Small blocks, one lacing value each.
        OggPage page;
        page.serial = serial;
        for (; i < blocks && page.lacing.size() < perPage; ++i) {
            const QByteArray bytes = block(i, i + 1 == blocks);
            page.lacing << quint8(bytes.size());
            page.body += bytes;
        }
        out << page;
    }
    out += pages.mid(audioPage);
    return writeWhole(path, renderOggPages(out));
}

// `blocks` empty PADDING metadata blocks, each on a page of its own: TagLib
// 1.13 walks the page list from the start for every block.
bool makeFlacEmptyBlocks(const QString &path, int blocks)
{
    return makeFlacExtraBlocks(path, QStringLiteral("Many blocks"), blocks, 1, [](int, bool last) {
        return QByteArray(last ? "\x81\0\0\0" : "\x01\0\0\0", 4);
    });
}

// `count` PICTURE metadata blocks of a one-byte image each, 200 to a page:
// ffmpeg ignores them, every one is a WM/Picture for a WMA.
bool makeFlacPictures(const QString &path, int count)
{
    return makeFlacExtraBlocks(path, QStringLiteral("Pictures"), count, 200, [](int i, bool last) {
        QByteArray body;
        const auto number = [&body](quint32 n) {
            for (int shift = 24; shift >= 0; shift -= 8)
                body += char(n >> shift);
        };
        number(3);
        number(9);
        body += "image/png";
        number(0);
        for (int k = 0; k < 4; ++k)
            number(1);
        number(1);
        body += char(i);
        QByteArray head(4, '\0');
        head[0] = char(6 | (last ? 0x80 : 0));
        head[3] = char(body.size());
        return head + body;
    });
}

// A stream of `codec` whose pages end with its headers: no audio packet,
// whatever the encoder would pad with.
bool makeNoAudio(const QString &path, const OggCodec &codec, int headers)
{
    if (!makeMedia(path, tone(codec.ffmpeg)) || !writeTags(path, {{"TITLE", {"No audio"}}}))
        return false;
    QList<OggPage> pages = readOggPages(readWhole(path));
    const QList<PacketRuns> runs = packetRuns(pages);
    if (runs.size() <= headers || runs[headers].first().page == runs[headers - 1].last().page)
        return false;
    pages.resize(runs[headers - 1].last().page + 1);
    // An empty packet ends the stream, as an encoder's last page may.
    OggPage last;
    last.serial = pages.back().serial;
    last.flags = 0x04;
    last.lacing << 0;
    pages << last;
    return writeWhole(path, renderOggPages(pages));
}

// A Speex stream of headers only, multiplexed with 0.6 s of Theora video
// and ended by a page that holds no packet but says half a second of
// granules: ffmpeg 5.1 finds the stream, decodes nothing from it, and with
// -vn exits with 0 and an output of its encoder's padding alone, which the
// video's short length would have let pass as whole.
bool makeSpeexBesideVideo(const QString &path)
{
    const QString video = path + QStringLiteral(".ogv");
    const auto speexCodec = std::find_if(oggCodecs().begin(), oggCodecs().end(),
                                         [](const OggCodec &c) { return QByteArrayView(c.name) == "speex"; });
    const bool made = makeMedia(path, tone(speexCodec->ffmpeg)) && writeTags(path, {{"TITLE", {"No audio"}}})
                      && makeMedia(video, {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=5:duration=0.6", "-c:v",
                                           "libtheora"});
    const QList<OggPage> speex = readOggPages(readWhole(path));
    const QList<OggPage> theora = readOggPages(readWhole(video));
    QFile::remove(video);
    if (!made || theora.size() < 2)
        return false;
    const QList<PacketRuns> runs = packetRuns(speex);
    if (runs.size() <= 2 || runs[2].first().page == runs[1].last().page)
        return false;
    // Every stream's first page comes first, then the rest of the headers.
    QList<OggPage> pages{speex[0], theora[0]};
    pages += speex.mid(1, runs[1].last().page);
    pages += theora.mid(1);
    OggPage last;
    last.serial = speex[0].serial;
    last.flags = 0x04;
    last.granule = 8000;
    pages << last;
    return writeWhole(path, renderOggPages(pages));
}

// Scrambles the payload data of one ASF data packet as ffmpeg writes them
// (error correction data first), leaving every header in it as it was, as
// encrypted audio reads without its key. False where the packet is not of
// that shape.
bool scramblePayloads(QByteArray &file, qsizetype at, qsizetype size)
{
    static const int widths[4] = {0, 1, 2, 4};
    const auto number = [&file](qsizetype pos, int width) {
        quint32 value = 0;
        for (int i = width - 1; i >= 0; --i)
            value = value << 8 | quint8(file[pos + i]);
        return value;
    };
    if (quint8(file[at]) != 0x82)
        return false;
    const quint8 lengthFlags = quint8(file[at + 3]);
    const quint8 propertyFlags = quint8(file[at + 4]);
    qsizetype pos = at + 5 + widths[(lengthFlags >> 5) & 3] + widths[(lengthFlags >> 1) & 3]
                    + widths[(lengthFlags >> 3) & 3] + 6;
    int payloads = 1;
    int payloadLengthWidth = 0;
    if (lengthFlags & 1) {
        payloads = quint8(file[pos]) & 0x3f;
        payloadLengthWidth = widths[quint8(file[pos]) >> 6];
        ++pos;
    }
    const int objectWidth = widths[(propertyFlags >> 4) & 3];
    const int offsetWidth = widths[(propertyFlags >> 2) & 3];
    const int replicatedWidth = widths[propertyFlags & 3];
    for (int k = 0; k < payloads; ++k) {
        pos += 1 + objectWidth + offsetWidth;
        pos += replicatedWidth + number(pos, replicatedWidth);
        qsizetype length = at + size - pos;
        if (payloadLengthWidth > 0) {
            length = number(pos, payloadLengthWidth);
            pos += payloadLengthWidth;
        }
        if (pos + length > at + size)
            return false;
        for (qsizetype i = pos; i < pos + length; ++i)
            file[i] = char(quint8(file[i]) ^ quint8(0x5A + i * 7));
        pos += length;
    }
    return true;
}

// How a protected WMA is made: which object of a licence its header holds,
// whether its audio stream is marked encrypted (the Stream Properties
// flags' bit 15) and its payloads scrambled, and the tricks that hide it.
struct Drm {
    const AsfGuid *object = &asf::kContentEncryption; // null: none
    bool flagged = false;
    bool scrambled = false;
    // The header object's count of objects set to 1 (ffmpeg reads past it).
    bool countOne = false;
    // The (flagged) Stream Properties object moved into the header
    // extension, inside an Extended Stream Properties object.
    bool inExtension = false;
    // A second audio stream, of two channels, marked encrypted and without
    // a packet, beside the clear mono one.
    bool packetlessSecond = false;
    // One more quirk of the header that hides the licence's object from a
    // reader that stops where the header's own sizes say:
    enum class Quirk {
        None,
        // the object placed past the header's stated size, before the Data
        // Object;
        PastHeader,
        // the object after the Header Extension, whose size is 2 too large;
        ExtensionSize,
        // the object after the Content Description, whose title's length
        // is 2 too large, so its lengths do not add up;
        DescriptionLengths,
        // the object after an Extended Content Description of 68 MB of
        // lyrics, more than the tag reader's answer holds.
        HugeTag,
    } quirk = Quirk::None;
};

void putLE16(QByteArray &bytes, qsizetype at, quint16 value)
{
    bytes[at] = char(value & 0xFF);
    bytes[at + 1] = char(value >> 8);
}

// An ASF object of guid with body.
QByteArray asfObject(const AsfGuid &guid, const QByteArray &body)
{
    QByteArray object = guidBytes(guid) + QByteArray(8, '\0') + body;
    putLE32(object, 16, quint32(object.size()));
    return object;
}

// Grows the header object (its size and count) by `bytes` and `objects`.
void growHeader(QByteArray &file, qsizetype bytes, int objects)
{
    putLE32(file, 16, getLE32(file, 16) + quint32(bytes));
    putLE32(file, 24, getLE32(file, 24) + quint32(objects));
}

// A tagged WMA as a shop's licence server wrote it, with the parts drm
// says.
bool makeDrm(const QString &path, const Drm &drm)
{
    if (!makeMedia(path, tone({"-c:a", "wmav2"}, 3))
        || !writeTags(path, {{"TITLE", {drm.scrambled ? "Protected" : "Licence header only"}}, {"ARTIST", {"Shop"}}}))
        return false;
    QByteArray file = readWhole(path);
    const qsizetype properties = file.indexOf(asfFilePropertiesGuid);
    const qsizetype stream = file.indexOf(guidBytes(asf::kStreamProperties));
    if (!file.startsWith(asfHeaderGuid) || properties < 0 || stream < 0)
        return false;
    const quint32 headerSize = getLE32(file, 16);
    const quint32 packetSize = getLE32(file, properties + 92);
    if (drm.flagged)
        file[stream + 24 + 49] = char(quint8(file[stream + 24 + 49]) | 0x80);
    if (drm.scrambled) {
        // Packets follow the header and the data object's 50 bytes.
        for (qsizetype at = headerSize + 50; packetSize > 40 && at + packetSize <= file.size(); at += packetSize) {
            if (!scramblePayloads(file, at, packetSize))
                return false;
        }
    }
    if (drm.packetlessSecond) {
        // A copy of the stream's properties: stream 2, two channels.
        const qsizetype size = qsizetype(getLE32(file, stream + 16));
        QByteArray second = file.mid(stream, size);
        if (second.size() < 24 + 54 + 4)
            return false;
        second[24 + 48] = char((quint8(second[24 + 48]) & 0x80) | 2);
        second[24 + 49] = char(quint8(second[24 + 49]) | 0x80);
        putLE16(second, 24 + 54 + 2, 2);
        file.insert(stream + size, second);
        growHeader(file, second.size(), 1);
    }
    if (drm.inExtension) {
        const qsizetype size = qsizetype(getLE32(file, stream + 16));
        const QByteArray moved = file.mid(stream, size);
        file.remove(stream, size);
        const qsizetype extension = file.indexOf(asfHeaderExtensionGuid);
        if (extension < 0 || extension + 46 > file.size())
            return false;
        // The fixed fields (stream number at 48), no names, no payload
        // extension systems, then the stream's properties.
        QByteArray fixed(64, '\0');
        fixed[48] = char(quint8(moved[24 + 48]) & 0x7F);
        const QByteArray extended = asfObject(asf::kExtendedStreamProperties, fixed + moved);
        const quint32 extensionSize = getLE32(file, extension + 16);
        file.insert(extension + qsizetype(extensionSize), extended);
        putLE32(file, extension + 16, extensionSize + quint32(extended.size()));
        putLE32(file, extension + 42, getLE32(file, extension + 42) + quint32(extended.size()));
        growHeader(file, extended.size() - moved.size(), -1);
    }
    if (drm.quirk == Drm::Quirk::HugeTag) {
        // 1,100 values of 64,000 bytes under one name.
        const QByteArray name = QByteArray("W\0M\0/\0L\0y\0r\0i\0c\0s\0\0\0", 20);
        const QByteArray value(64000, 'l');
        QByteArray body(2, '\0');
        putLE16(body, 0, 1100);
        QByteArray attribute(2, '\0');
        putLE16(attribute, 0, quint16(name.size()));
        attribute += name + QByteArray(4, '\0') + value;
        putLE16(attribute, 2 + name.size() + 2, quint16(value.size()));
        for (int i = 0; i < 1100; ++i)
            body += attribute;
        const QByteArray lyrics = asfObject(asf::kExtendedContentDescription, body);
        file.insert(properties + qsizetype(getLE32(file, properties + 16)), lyrics);
        growHeader(file, lyrics.size(), 1);
    }
    if (drm.object) {
        QByteArray body;
        const auto text = [&body](const QByteArray &bytes) {
            QByteArray length(4, '\0');
            putLE32(length, 0, quint32(bytes.size()));
            body += length + bytes;
        };
        text(QByteArray(8, '\x11'));
        text(QByteArray("DRM", 4));
        text("KeyIdOfThisSong=");
        text(QByteArray("http://licence.example/get", 27));
        const QByteArray object = asfObject(*drm.object, body);
        // Placed after the object its quirk hides it behind.
        QByteArray before = asfFilePropertiesGuid;
        if (drm.quirk == Drm::Quirk::ExtensionSize)
            before = asfHeaderExtensionGuid;
        else if (drm.quirk == Drm::Quirk::DescriptionLengths)
            before = guidBytes(asf::kContentDescription);
        else if (drm.quirk == Drm::Quirk::HugeTag)
            before = guidBytes(asf::kExtendedContentDescription);
        qsizetype after = file.indexOf(before);
        if (drm.quirk == Drm::Quirk::HugeTag)
            after = file.indexOf(before, after + 16);
        if (after < 0)
            return false;
        const qsizetype at = drm.quirk == Drm::Quirk::PastHeader ? qsizetype(getLE32(file, 16))
                                                                 : after + qsizetype(getLE32(file, after + 16));
        file.insert(at, object);
        if (drm.quirk != Drm::Quirk::PastHeader)
            growHeader(file, object.size(), 1);
        if (drm.quirk == Drm::Quirk::ExtensionSize)
            putLE32(file, after + 16, getLE32(file, after + 16) + 2);
        else if (drm.quirk == Drm::Quirk::DescriptionLengths)
            putLE16(file, after + 24, quint16(quint8(file[after + 24]) | quint8(file[after + 25]) << 8) + 2);
    }
    if (drm.countOne)
        putLE32(file, 24, 1);
    return writeWhole(path, file);
}

// A WMA whose audio stream's WAVEFORMATEX says 0 channels, or an Ogg Speex
// file whose header says `rate` samples a second (with `granule` on its
// last page when not 0): headers no real file has.
bool makeAsfNoChannels(const QString &path)
{
    if (!makeMedia(path, tone({"-c:a", "wmav2"}, 3)) || !writeTags(path, {{"TITLE", {"No channels"}}}))
        return false;
    QByteArray file = readWhole(path);
    const qsizetype stream = file.indexOf(guidBytes(asf::kStreamProperties));
    if (stream < 0 || stream + 24 + 58 > file.size())
        return false;
    putLE16(file, stream + 24 + 54 + 2, 0);
    return writeWhole(path, file);
}

// With unflagged, the first page's beginning-of-stream flag is cleared too:
// ffmpeg takes the stream all the same.
bool makeSpeexRate(const QString &path, quint32 rate, quint64 granule, bool unflagged = false)
{
    const OggCodec &speex = *std::find_if(oggCodecs().begin(), oggCodecs().end(),
                                          [](const OggCodec &c) { return QLatin1String(c.name) == QLatin1String("speex"); });
    if (!makeMedia(path, tone(speex.ffmpeg)) || !writeTags(path, {{"TITLE", {"Damaged rate"}}}))
        return false;
    QList<OggPage> pages = readOggPages(readWhole(path));
    const QList<PacketRuns> runs = packetRuns(pages);
    if (runs.isEmpty())
        return false;
    QByteArray value(4, '\0');
    putLE32(value, 0, rate);
    patchPacket(pages, runs.front(), 36, value);
    if (granule != 0)
        pages.back().granule = granule;
    if (unflagged)
        pages.front().flags &= quint8(~0x02);
    return writeWhole(path, renderOggPages(pages));
}

// A WMA whose header says it holds far more objects than it does, or whose
// header extension says its data runs far beyond its end, with mib MiB of
// zero bytes after the file's end: TagLib 1.13 takes every 24 zero bytes
// for an empty object and keeps each.
bool makeAsfRaised(const QString &path, bool extension, int mib)
{
    if (!makeMedia(path, tone({"-c:a", "wmav2"}))
        || !writeTags(path, {{"TITLE", {"Raised"}}, {"ARTIST", {"Hostile"}}}))
        return false;
    QByteArray file = readWhole(path);
    if (!file.startsWith(asfHeaderGuid))
        return false;
    if (extension) {
        const qsizetype at = file.indexOf(asfHeaderExtensionGuid);
        if (at < 0 || at + 46 > file.size())
            return false;
        putLE32(file, at + 42, 0xFFFFFFFFu);
    } else {
        putLE32(file, 24, 0x7FFFFFFFu);
    }
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(file) != file.size())
        return false;
    const QByteArray zeros(1024 * 1024, '\0');
    for (int i = 0; i < mib; ++i) {
        if (out.write(zeros) != zeros.size())
            return false;
    }
    return true;
}

// A title of `length` characters, some of them beyond ASCII (a 16-bit
// length counts their UTF-16 bytes), numbered so a cut shows where.
QString longText(int length)
{
    QString text;
    for (int i = 0; text.size() < length; ++i)
        text += QStringLiteral("Très long titre %1. ").arg(i, 5, 10, QLatin1Char('0'));
    return text.left(length);
}

bool makeLongTitle(const QString &path, int characters)
{
    return makeMedia(path, tone({"-c:a", "libvorbis"}))
           && writeTags(path, {{"TITLE", {longText(characters)}},
                               {"ARTIST", {"After The Title"}},
                               {"ALBUM", {"Still Here"}},
                               {"COPYRIGHT", {"2024 Nobody"}},
                               {"COMMENT", {"A comment"}},
                               {"GENRE", {"Noise"}}});
}

bool makeManyGenres(const QString &path, int values)
{
    QStringList genres;
    for (int i = 0; i < values; ++i)
        genres << QStringLiteral("Genre %1").arg(i, 5, 10, QLatin1Char('0'));
    return makeMedia(path, tone({"-c:a", "libvorbis"}))
           && writeTags(path, {{"TITLE", {"Many genres"}}, {"ARTIST", {"Hostile"}}, {"GENRE", genres}});
}

// An Opus file whose comment header holds the given fields ("NAME=value"),
// however large: TagLib would take far longer and more memory to write them.
bool makeOpusComment(const QString &path, const QList<QByteArray> &fields)
{
    if (!makeMedia(path, tone({"-c:a", "libopus"})))
        return false;
    const QList<OggPage> pages = readOggPages(readWhole(path));
    const QList<PacketRuns> runs = packetRuns(pages);
    if (runs.size() < 3 || runs[2].first().offset != 0 || runs[1].last().page >= runs[2].first().page)
        return false;
    QByteArray comment("OpusTags");
    QByteArray number(4, '\0');
    const auto append = [&](const QByteArray &bytes) {
        putLE32(number, 0, quint32(bytes.size()));
        comment += number + bytes;
    };
    append("makehostile");
    putLE32(number, 0, quint32(fields.size()));
    comment += number;
    for (const QByteArray &field : fields)
        append(field);
    QList<OggPage> out{pages.first()};
    appendPacket(out, comment, pages.first().serial, 0);
    out += pages.mid(runs[2].first().page);
    return writeWhole(path, renderOggPages(out));
}

// A WMA whose header extension holds records (ASCII name, ASCII value) in
// metadata library objects of 60,000 records each, as no one object holds
// more than 65,535.
bool makeWmaLibrary(const QString &wma, const QList<std::pair<QByteArray, QByteArray>> &records)
{
    bool wmaMade = makeMedia(wma, tone({"-c:a", "wmav2"}));
    QByteArray file = wmaMade ? readWhole(wma) : QByteArray();
    const qsizetype extension = file.indexOf(asfHeaderExtensionGuid);
    wmaMade = wmaMade && extension > 0;
    QByteArray objects;
    const auto utf16 = [](const QByteArray &ascii) {
        QByteArray out(2 * ascii.size() + 2, '\0');
        for (qsizetype i = 0; i < ascii.size(); ++i)
            out[2 * i] = ascii[i];
        return out;
    };
    for (qsizetype first = 0; wmaMade && first < records.size(); first += 60000) {
        const qsizetype count = std::min<qsizetype>(60000, records.size() - first);
        QByteArray body(2, '\0');
        putLE16(body, 0, quint16(count));
        for (qsizetype i = first; i < first + count; ++i) {
            const QByteArray n = utf16(records[i].first);
            const QByteArray value = utf16(records[i].second);
            QByteArray head(12, '\0');
            putLE16(head, 4, quint16(n.size()));
            putLE32(head, 8, quint32(value.size()));
            body += head + n + value;
        }
        objects += asfObject(asf::kMetadataLibrary, body);
    }
    if (wmaMade) {
        const quint32 extensionSize = getLE32(file, extension + 16);
        file.insert(extension + qsizetype(extensionSize), objects);
        putLE32(file, extension + 16, extensionSize + quint32(objects.size()));
        putLE32(file, extension + 42, getLE32(file, extension + 42) + quint32(objects.size()));
        growHeader(file, objects.size(), 0);
        wmaMade = writeWhole(wma, file);
    }
    err() << (wmaMade ? "made " : "could not make ") << wma << Qt::endl;
    return wmaMade;
}

// Opus files whose tags make a tag reader's answer of about mib MiB: one
// value that large, and as many values of eight characters.
int makeAnswers(const QString &dir, int mib)
{
    const qsizetype bytes = qsizetype(mib) * 1024 * 1024;
    QList<QByteArray> many;
    for (qsizetype i = 0; i < bytes / 12; ++i)
        many << "GENRE=" + QByteArray::number(i % 100000000).rightJustified(8, '0');
    int failed = 0;
    for (const auto &[name, fields] :
         {std::pair{QStringLiteral("opus-huge-value.ogg"),
                    QList<QByteArray>{"TITLE=Huge", "COMMENT=" + QByteArray(bytes - 1024, 'v')}},
          // A value that a WMA's metadata library carries whole.
          std::pair{QStringLiteral("opus-huge-lyrics.ogg"),
                    QList<QByteArray>{"TITLE=Huge", "LYRICS=" + QByteArray(bytes - 1024, 'v')}},
          std::pair{QStringLiteral("opus-many-values.ogg"), many}}) {
        const QString path = dir + u'/' + name;
        const bool made = makeOpusComment(path, fields);
        err() << (made ? "made " : "could not make ") << path << Qt::endl;
        failed += made ? 0 : 1;
    }
    // A value the other way: a WMA's lyrics of a third of mib MiB as the
    // reader hands them on (UTF-8), twice that in the file (UTF-16): the
    // reader counts both against its limit.
    if (!makeWmaLibrary(dir + QStringLiteral("/wma-huge-lyrics.wma"), {{"WM/Lyrics", QByteArray(bytes / 3 - 1024, 'v')}}))
        ++failed;
    return failed;
}

// An Opus file and a WMA file of `count` distinct short names each
// ("K0000001" = "vvvvvvvv"): work that grows faster than the names shows in
// them. The WMA holds its names in metadata library objects of 60,000
// records each in its header extension, as no one object holds more than
// 65,535.
int makeNames(const QString &dir, int count)
{
    const auto name = [](int i) { return "K" + QByteArray::number(i).rightJustified(7, '0'); };
    QList<QByteArray> fields;
    fields.reserve(count);
    for (int i = 0; i < count; ++i)
        fields << name(i) + "=vvvvvvvv";
    int failed = 0;
    const QString ogg = dir + QStringLiteral("/opus-names.ogg");
    const bool oggMade = makeOpusComment(ogg, fields);
    fields.clear();
    err() << (oggMade ? "made " : "could not make ") << ogg << Qt::endl;
    failed += oggMade ? 0 : 1;

    QList<std::pair<QByteArray, QByteArray>> records;
    records.reserve(count);
    for (int i = 0; i < count; ++i)
        records.append({name(i), "vvvvvvvv"});
    return failed + (makeWmaLibrary(dir + QStringLiteral("/wma-names.wma"), records) ? 0 : 1);
}

// A tagged WMA whose header object and the data object after it both claim
// `size` bytes: a walk that adds such a size to its position wraps round
// (2^64 - 552) or overflows (2^63 - 1) instead of moving on.
bool makeAsfObjectSize(const QString &path, quint64 size)
{
    if (!makeMedia(path, tone({"-c:a", "wmav2"}, 3))
        || !writeTags(path, {{"TITLE", {"Huge object"}}, {"ARTIST", {"Hostile"}}}))
        return false;
    QByteArray file = readWhole(path);
    if (!file.startsWith(asfHeaderGuid) || file.size() < 30)
        return false;
    const qsizetype data = qsizetype(getLE32(file, 16));
    if (data + 24 > file.size())
        return false;
    for (const qsizetype at : {qsizetype(16), data + 16}) {
        putLE32(file, at, quint32(size));
        putLE32(file, at + 4, quint32(size >> 32));
    }
    return writeWhole(path, file);
}

// A tagged WMA with one byte of its File Properties object's GUID changed:
// ffmpeg reads its header but no audio from it.
bool makeFilePropertiesGuid(const QString &path)
{
    if (!makeMedia(path, tone({"-c:a", "wmav2"}, 3))
        || !writeTags(path, {{"TITLE", {"No properties"}}, {"ARTIST", {"Hostile"}}}))
        return false;
    QByteArray file = readWhole(path);
    const qsizetype at = file.indexOf(asfFilePropertiesGuid);
    if (at < 0)
        return false;
    file[at + 5] = char(quint8(file[at + 5]) ^ 0xff);
    return writeWhole(path, file);
}

struct Options {
    int commentKib = 20;
    int flacBlocks = 30000;
    int asfPaddingMib = 100;
    int titleCharacters = 40000;
    int genreValues = 70000;
    int manyPictures = 1000000;
};

// The crafted files whose names begin with prefix (all of them for an
// empty one).
int makeCrafted(const QString &dir, const Options &o, const QString &prefix = {})
{
    QList<std::pair<QString, std::function<bool(const QString &)>>> files;
    for (const OggCodec &codec : oggCodecs())
        files.append({QStringLiteral("%1-comment-wrap.ogg").arg(QLatin1String(codec.name)),
                      [&codec, &o](const QString &path) { return makeCommentWrap(path, codec, o.commentKib); }});
    files.append({"flac-empty-blocks.ogg", [&o](const QString &p) { return makeFlacEmptyBlocks(p, o.flacBlocks); }});
    files.append({"asf-object-count.wma", [&o](const QString &p) { return makeAsfRaised(p, false, o.asfPaddingMib); }});
    files.append(
        {"asf-extension-size.wma", [&o](const QString &p) { return makeAsfRaised(p, true, o.asfPaddingMib); }});
    files.append({"long-title.ogg", [&o](const QString &p) { return makeLongTitle(p, o.titleCharacters); }});
    files.append({"many-genres.ogg", [&o](const QString &p) { return makeManyGenres(p, o.genreValues); }});
    files.append({"file-properties-guid.wma", makeFilePropertiesGuid});
    files.append({"asf-size-wraps.wma", [](const QString &p) { return makeAsfObjectSize(p, ~quint64(0) - 551); }});
    files.append({"asf-size-overflows.wma", [](const QString &p) { return makeAsfObjectSize(p, (quint64(1) << 63) - 1); }});
    for (const int count : {999, 1000, 10000})
        files.append({QStringLiteral("flac-pictures-%1.ogg").arg(count), [count](const QString &p) { return makeFlacPictures(p, count); }});
    files.append({"flac-many-pictures.ogg", [&o](const QString &p) { return makeFlacPictures(p, o.manyPictures); }});
    for (const OggCodec &codec : oggCodecs()) {
        const QLatin1String name(codec.name);
        if (name == QLatin1String("speex") || name == QLatin1String("vorbis"))
            files.append({QStringLiteral("%1-noaudio.ogg").arg(name), [&codec, name](const QString &p) {
                              return makeNoAudio(p, codec, name == QLatin1String("vorbis") ? 3 : 2);
                          }});
    }
    files.append({"speex-beside-video.ogg", makeSpeexBesideVideo});
    const AsfGuid *const noObject = nullptr;
    const QList<std::pair<QString, Drm>> drms{
        {"drm-protected.wma", {&asf::kContentEncryption, true, true}},
        {"drm-scrambled.wma", {&asf::kContentEncryption, false, true}},
        {"drm-header-clear.wma", {&asf::kContentEncryption, false, false}},
        {"drm-extended.wma", {&asf::kExtendedContentEncryption, false, true}},
        {"drm-signature.wma", {&asf::kDigitalSignature, false, false}},
        {"drm-flag-only.wma", {noObject, true, true}},
        {"drm-count-one.wma", {&asf::kContentEncryption, false, true, true}},
        {"drm-in-extension.wma", {noObject, true, true, false, true}},
        {"drm-second-stream.wma", {noObject, false, false, false, false, true}},
        {"drm-past-header.wma", {&asf::kContentEncryption, false, true, false, false, false, Drm::Quirk::PastHeader}},
        {"drm-extension-size.wma",
         {&asf::kContentEncryption, false, true, false, false, false, Drm::Quirk::ExtensionSize}},
        {"drm-description-lengths.wma",
         {&asf::kContentEncryption, false, true, false, false, false, Drm::Quirk::DescriptionLengths}},
        {"drm-huge-tag.wma", {&asf::kContentEncryption, false, true, false, false, false, Drm::Quirk::HugeTag}},
    };
    for (const auto &[name, drm] : drms)
        files.append({name, [drm](const QString &p) { return makeDrm(p, drm); }});
    files.append({"asf-no-channels.wma", makeAsfNoChannels});
    files.append({"speex-rate-huge.ogg", [](const QString &p) { return makeSpeexRate(p, 67124864, 0); }});
    files.append({"speex-rate-one.ogg", [](const QString &p) { return makeSpeexRate(p, 1, quint64(1) << 62); }});
    files.append({"speex-rate-huge-unflagged.ogg", [](const QString &p) { return makeSpeexRate(p, 67124864, 0, true); }});
    return std::count_if(files.begin(), files.end(), [&dir, &prefix](const auto &file) {
        if (!file.first.startsWith(prefix))
            return false;
        const QString path = dir + u'/' + file.first;
        const bool made = file.second(path);
        err() << (made ? "made " : "could not make ") << path;
        if (made)
            err() << " (" << QFileInfo(path).size() << " bytes)";
        err() << Qt::endl;
        return !made;
    });
}

// Small files of every kind the tag reader meets, with and without tags of
// every kind it reads: the fuzz target's starting points.
int makeSeeds(const QString &dir)
{
    const QByteArray png = makeImage(dir + QStringLiteral("/.picture.png"), QStringLiteral("testsrc=size=16x16"));
    QFile::remove(dir + QStringLiteral("/.picture.png"));
    if (png.isEmpty())
        return 1;
    const Tags full{{"TITLE", {"Seed"}},
                    {"ARTIST", {"First", "Second"}},
                    {"ALBUM", {"Album"}},
                    {"DATE", {"2024"}},
                    {"TRACKNUMBER", {"3"}},
                    {"DISCNUMBER", {"1"}},
                    {"GENRE", {"Rock", "Jazz"}},
                    {"COMMENT", {"Ünïcödé ✓"}},
                    {"BPM", {"120"}}};
    const QList<TestPicture> pictures{{3, "image/png", "Front", png}, {4, "image/png", "Back", png}};
    QList<std::pair<QString, QStringList>> kinds;
    for (const OggCodec &codec : oggCodecs())
        kinds.append({QString::fromLatin1(codec.name) + ".ogg", codec.ffmpeg});
    kinds.append({"wma.wma", {"-c:a", "wmav2"}});
    int failed = 0;
    for (const auto &[name, codec] : kinds) {
        const QString bare = dir + u'/' + QStringLiteral("bare-") + name;
        const QString tagged = dir + u'/' + QStringLiteral("tagged-") + name;
        const bool made = makeMedia(bare, tone(codec, 0.5)) && QFile::copy(bare, tagged)
                          && writeTags(tagged, full, pictures, name.endsWith(".ogg") ? Fields{{"COVERART", "AAAA"}}
                                                                                     : Fields{});
        err() << (made ? "made " : "could not make ") << bare << ", " << tagged << Qt::endl;
        failed += made ? 0 : 1;
    }
    return failed;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const QString usage = QStringLiteral(
        "usage: makehostile crafted DIR [--comment-kib N] [--flac-blocks N] [--asf-padding-mib N]\n"
        "                               [--title-characters N] [--genre-values N]\n"
        "       makehostile seeds DIR\n"
        "       makehostile drm DIR\n"
        "       makehostile answers DIR [MIB]\n"
        "       makehostile names DIR [COUNT]\n");
    if (args.size() < 2
        || (args[0] != "crafted" && args[0] != "seeds" && args[0] != "answers" && args[0] != "names"
            && args[0] != "drm")) {
        err() << usage;
        return 2;
    }
    const QString mode = args.takeFirst();
    const QString dir = args.takeFirst();
    if (mode == "answers") {
        bool ok = args.isEmpty();
        const int mib = ok ? 60 : args[0].toInt(&ok);
        if (!ok || mib < 1 || args.size() > 1 || !QDir().mkpath(dir)) {
            err() << usage;
            return 2;
        }
        return makeAnswers(dir, mib) == 0 ? 0 : 1;
    }
    if (mode == "names") {
        bool ok = args.isEmpty();
        const int count = ok ? 1000000 : args[0].toInt(&ok);
        if (!ok || count < 1 || count > 9999999 || args.size() > 1 || !QDir().mkpath(dir)) {
            err() << usage;
            return 2;
        }
        return makeNames(dir, count) == 0 ? 0 : 1;
    }
    Options o;
    const QList<std::pair<QString, int *>> numbers{{"--comment-kib", &o.commentKib},
                                                   {"--flac-blocks", &o.flacBlocks},
                                                   {"--asf-padding-mib", &o.asfPaddingMib},
                                                   {"--title-characters", &o.titleCharacters},
                                                   {"--genre-values", &o.genreValues},
                                                   {"--many-pictures", &o.manyPictures}};
    while (args.size() >= 2 && mode == "crafted") {
        const auto it = std::find_if(numbers.begin(), numbers.end(), [&](const auto &n) { return n.first == args[0]; });
        bool ok = false;
        const int value = args[1].toInt(&ok);
        if (it == numbers.end() || !ok || value < 1)
            break;
        *it->second = value;
        args = args.mid(2);
    }
    if (!args.isEmpty()) {
        err() << usage;
        return 2;
    }
    if (!QDir().mkpath(dir)) {
        err() << "cannot make " << dir << Qt::endl;
        return 1;
    }
    if (mode == "drm")
        return makeCrafted(dir, o, QStringLiteral("drm-")) == 0 ? 0 : 1;
    return (mode == "crafted" ? makeCrafted(dir, o) : makeSeeds(dir)) == 0 ? 0 : 1;
}
