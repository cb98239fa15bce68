#include "oggwriter.h"

#include "completionrecord.h"
#include "tagnames.h"
#include "tagset.h"
#include "tagsource.h"
#include "walkers.h"
#include "writesteps.h"

#include <QFile>

#include <flacpicture.h>
#include <tstring.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tagwrite {

namespace {

// A device read front to back, for the walkers.
class DeviceSource final : public TagSource
{
public:
    explicit DeviceSource(QIODevice &device) : m_device(device) {}
    std::size_t read(char *data, std::size_t size) override
    {
        const qint64 n = m_device.read(data, qint64(size));
        return n > 0 ? std::size_t(n) : 0;
    }

private:
    QIODevice &m_device;
};

// One Ogg page as it stands in a file.
struct OggPage {
    ogg::PageHead head;
    std::string bytes; // head and body
};

// The next page of file; false at its end or where no whole page stands.
bool readOggPage(QFile &file, OggPage &page)
{
    DeviceSource source(file);
    if (ogg::nextPage(source, page.head) != WalkStep::Found)
        return false;
    page.bytes = page.head.raw;
    page.bytes.resize(page.head.raw.size() + std::size_t(page.head.bodySize));
    return source.readExactly(page.bytes.data() + page.head.raw.size(), std::size_t(page.head.bodySize));
}

bool writeAll(QFile &file, std::string_view bytes)
{
    return writeFully(file, bytes.data(), qint64(bytes.size()));
}

void putLE(std::string &out, std::uint64_t number, int size)
{
    for (int i = 0; i < size; ++i)
        out += char((number >> (8 * i)) & 0xFF);
}

// The vendor string of a comment packet; false when the packet is none.
bool vendorOf(ogg::Codec codec, std::string_view packet, std::string *vendor)
{
    static constexpr std::string_view kVorbis("\x03vorbis", 7);
    if ((codec == ogg::Codec::Vorbis && !packet.starts_with(kVorbis))
        || (codec == ogg::Codec::Opus && !packet.starts_with("OpusTags")))
        return false;
    const std::size_t at = ogg::commentPrefixSize(codec);
    if (packet.size() < at + 4)
        return false;
    const std::uint64_t size = littleEndian(packet.data() + at, 4);
    if (size > packet.size() - at - 4)
        return false;
    *vendor = std::string(packet.substr(at + 4, std::size_t(size)));
    return true;
}

// Whether text is UTF-8 that goes through UTF-16 unchanged: no overlong
// form, no surrogate, nothing past U+10FFFF.
bool plainUtf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = std::uint8_t(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        int more = 0;
        std::uint32_t code = 0;
        if ((c & 0xE0) == 0xC0) {
            more = 1;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            more = 2;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            more = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        if (text.size() - i <= std::size_t(more))
            return false;
        for (int k = 1; k <= more; ++k) {
            const auto next = std::uint8_t(text[i + std::size_t(k)]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        static constexpr std::uint32_t kLeast[4] = {0, 0x80, 0x800, 0x10000};
        if (code < kLeast[more] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += std::size_t(more) + 1;
    }
    return true;
}

// A value as a Xiph comment holds it: UTF-8 as given, anything else as the
// tag library makes UTF-8 of it.
std::string commentValue(std::string &&value)
{
    if (plainUtf8(value))
        return std::move(value);
    const TagLib::ByteVector bytes = TagLib::String(value, TagLib::String::UTF8).data(TagLib::String::UTF8);
    return std::string(bytes.data(), bytes.size());
}

// Whether a Vorbis comment may hold name: ASCII 0x20 to 0x7D without "=".
bool commentName(std::string_view name)
{
    return !name.empty()
        && std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x20 && c <= 0x7D && c != '='; });
}

std::string upperAscii(std::string text)
{
    for (char &c : text) {
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    }
    return text;
}

// One name of the comment and its values, in order.
using CommentField = TagField;

// The comment packet (a FLAC metadata block for FLAC, marked last when
// last is set) with vendor, the fields (by name, each value as NAME=value)
// and then the pictures, the layout the tag library writes; extra, when
// given, goes in at its place by name among the fields (which never hold its
// name). Each value goes as soon as it is in the packet, so the tags are
// held once, not twice.
std::string renderComment(ogg::Codec codec, const std::string &vendor, std::vector<CommentField> &fields,
                          CommentField *extra, const std::vector<std::string> &pictures, bool last)
{
    std::size_t count = pictures.size();
    std::size_t size = ogg::commentPrefixSize(codec) + 8 + vendor.size() + 1;
    const auto measure = [&](const CommentField &field) {
        count += field.values.size();
        for (const std::string &value : field.values)
            size += 4 + field.name.size() + 1 + value.size();
    };
    for (const CommentField &field : fields)
        measure(field);
    if (extra)
        measure(*extra);
    for (const std::string &picture : pictures)
        size += 4 + 23 + picture.size();
    if (count > 0xFFFFFFFFu || size > 0xFFFFFFFFu)
        fail(QStringLiteral("the tags are too large for an Ogg file"));
    std::string packet;
    packet.reserve(size);
    switch (codec) {
    case ogg::Codec::Vorbis:
        packet.append("\x03vorbis", 7);
        break;
    case ogg::Codec::Opus:
        packet.append("OpusTags");
        break;
    case ogg::Codec::Flac:
        packet.append(4, '\0'); // the block's head, once its size is known
        break;
    case ogg::Codec::Speex:
    case ogg::Codec::Other:
        break;
    }
    putLE(packet, vendor.size(), 4);
    packet += vendor;
    putLE(packet, count, 4);
    std::size_t steps = 0;
    const auto put = [&](CommentField &field) {
        for (std::string &value : field.values) {
            checkStopEvery(steps);
            putLE(packet, field.name.size() + 1 + value.size(), 4);
            packet += field.name;
            packet += '=';
            packet += value;
            std::string().swap(value);
        }
        std::vector<std::string>().swap(field.values);
    };
    for (CommentField &field : fields) {
        if (extra && extra->name < field.name)
            put(*std::exchange(extra, nullptr));
        put(field);
    }
    if (extra)
        put(*extra);
    for (const std::string &picture : pictures) {
        checkStopEvery(steps);
        putLE(packet, 23 + picture.size(), 4);
        packet += "METADATA_BLOCK_PICTURE=";
        packet += picture;
    }
    // The framing bit, which the tag library also gives Speex's comment.
    if (codec == ogg::Codec::Vorbis || codec == ogg::Codec::Speex)
        packet += char(1);
    if (codec == ogg::Codec::Flac) {
        // A metadata block states its size in 24 bits.
        const std::size_t block = packet.size() - 4;
        if (block > 0xFFFFFF)
            fail(QStringLiteral("the tags are too large for an Ogg FLAC file"));
        packet[0] = char(4 | (last ? 0x80 : 0));
        packet[1] = char(block >> 16);
        packet[2] = char(block >> 8);
        packet[3] = char(block);
    }
    return packet;
}

// Writes packet as pages of stream serial from sequence on, the first
// beginning the stream when begins is set; returns the pages written. Each
// page holds up to 255 lacing values; a page on which no packet ends has
// no granule position.
int writePacketPages(QFile &to, std::string_view packet, quint32 serial, quint32 sequence, bool begins)
{
    constexpr std::size_t kMostBody = 255 * 255;
    std::size_t at = 0;
    int pages = 0;
    bool ended = false;
    while (!ended) {
        checkStop();
        const std::size_t left = packet.size() - at;
        const std::size_t body = std::min(left, kMostBody);
        ended = left < kMostBody;
        std::string page("OggS", 4);
        page += '\0';
        page += char((at > 0 ? 0x01 : 0) | (begins && pages == 0 ? 0x02 : 0));
        putLE(page, ended ? 0 : ~std::uint64_t(0), 8);
        putLE(page, serial, 4);
        putLE(page, 0, 4); // sequence and checksum, filled in below
        putLE(page, 0, 4);
        const std::size_t segments = ended ? left / 255 + 1 : 255;
        page += char(segments);
        page.append(segments - 1, char(255));
        page += char(ended ? left % 255 : 255);
        page.append(packet.substr(at, body));
        ogg::renumberPage(page, sequence + quint32(pages));
        if (!writeAll(to, page))
            fail(QStringLiteral("the tags cannot be written: %1").arg(to.errorString()));
        at += body;
        ++pages;
    }
    return pages;
}

// The packets that the whole pages in pages hold, in order; a packet still
// open at the end is left out.
std::vector<std::string> packetsOf(std::string_view pages)
{
    std::vector<std::string> packets;
    MemoryTagSource source(pages);
    std::string packet;
    for (;;) {
        const char *const start = source.rest().data();
        ogg::PageHead head;
        if (ogg::nextPage(source, head) != WalkStep::Found || !source.skip(head.bodySize))
            break;
        std::size_t at = head.raw.size();
        for (const char lace : head.lacing) {
            packet.append(start + at, std::uint8_t(lace));
            at += std::uint8_t(lace);
            if (std::uint8_t(lace) < 255)
                packets.push_back(std::exchange(packet, std::string()));
        }
    }
    return packets;
}

// True when the header packets of an Ogg FLAC stream are metadata blocks
// laid out as the tag library rewrites them: the stream's information first,
// then further blocks of which exactly one is the comment block, none but the
// last marked as the last. Any other layout would have the library put the
// comment over another packet (the stream's own header among them).
bool flacHeaderWritable(const std::vector<std::string> &packets)
{
    // The mapping's header ("\x7FFLAC", version, count, "fLaC") and then
    // the information block's own header.
    constexpr std::size_t kInfoBlock = 13;
    if (packets.size() < 2 || packets[0].size() <= kInfoBlock || (packets[0][kInfoBlock] & 0x7f) != 0
        || (packets[0][kInfoBlock] & 0x80))
        return false;
    int comments = 0;
    for (std::size_t i = 1; i < packets.size(); ++i) {
        if (packets[i].empty())
            return false;
        const auto type = std::uint8_t(packets[i][0]);
        if ((type & 0x80) && i + 1 < packets.size())
            return false;
        comments += (type & 0x7f) == 4;
    }
    return comments == 1;
}


} // namespace

void writeOgg(TagSet &tags, CompletionRecord *record, QFile &output, QFile &temp, QStringList &cuts)
{
    const auto unreadable = [] { fail(QStringLiteral("the output's tags cannot be read")); };
    QByteArray header;
    OggPage page;
    if (!readOggPage(output, page))
        unreadable();
    // The header packets: Vorbis has three, Opus and Speex two (the extra
    // Speex headers are no business of the comments), FLAC says how many.
    const ogg::StreamInfo first = ogg::identify(std::string_view(page.bytes).substr(page.head.raw.size()));
    const int headerPackets = first.headerPackets;
    if (first.codec == ogg::Codec::Other || headerPackets < 2 || !page.head.beginsStream())
        unreadable();
    const quint32 serial = page.head.serial;
    const quint32 firstSequence = page.head.sequence;
    int pages = 0;
    int packets = 0;
    for (;;) {
        if (page.head.serial != serial || header.size() > qsizetype(kTagSetLimit) * 2)
            unreadable();
        header += QByteArray::fromStdString(page.bytes);
        ++pages;
        packets += page.head.packetsEnded();
        if (packets >= headerPackets)
            break;
        if (!readOggPage(output, page))
            unreadable();
    }
    // The header pages hold the header packets and nothing more: the audio
    // begins on a page of its own, as every converter writes it.
    std::vector<std::string> headers = packetsOf(std::string_view(header.constData(), std::size_t(header.size())));
    if (packets != headerPackets || headers.size() != std::size_t(headerPackets)
        || std::uint8_t(page.head.lacing.back()) == 255)
        unreadable();
    if (first.codec == ogg::Codec::Flac && !flacHeaderWritable(headers))
        unreadable();
    // The comment packet: the second, or FLAC's one comment block.
    std::size_t commentAt = 1;
    if (first.codec == ogg::Codec::Flac) {
        while ((std::uint8_t(headers[commentAt][0]) & 0x7f) != 4)
            ++commentAt;
    }
    std::string vendor;
    if (!vendorOf(first.codec, headers[commentAt], &vendor))
        unreadable();
    vendor = commentValue(std::move(vendor));
    const qint64 headerBytes = header.size();
    header.clear();
    // The audio part: the pages after the header packets' own, which go
    // across with their sizes as they are.
    if (record)
        record->audioSize = output.size() - headerBytes;

    // The fields by name, as the tag library orders them, made of the
    // TagSet's own in place (a million names are held once). A name no
    // comment can hold is left out (notCarried() says so), as is a record
    // carried from an input; this run's record goes in when the comment is
    // rendered.
    std::vector<CommentField> fields;
    {
        OutputTags out = outputTags(std::move(tags), TagFamily::Ogg, checkStop);
        checkStop();
        noteCuts(out.cuts, cuts);
        fields = std::move(out.fields);
    }
    {
        std::size_t kept = 0;
        std::size_t steps = 0;
        for (CommentField &field : fields) {
            checkStopEvery(steps);
            field.name = upperAscii(std::move(field.name));
            if (isRecordName(field.name) || !commentName(field.name))
                continue;
            std::size_t values = 0;
            for (std::string &value : field.values) {
                std::string text = commentValue(std::move(value));
                if (!text.empty())
                    field.values[values++] = std::move(text);
            }
            field.values.resize(values);
            if (values == 0)
                continue;
            if (&fields[kept] != &field)
                fields[kept] = std::move(field);
            ++kept;
        }
        fields.resize(kept);
    }
    std::optional<CommentField> recordField;
    if (record)
        recordField = CommentField{kRecordOggName, {QString::fromLatin1(record->text()).toStdString()}};
    checkStop();
    const auto byName = [](const CommentField &a, const CommentField &b) { return a.name < b.name; };
    if (!std::is_sorted(fields.begin(), fields.end(), byName))
        std::stable_sort(fields.begin(), fields.end(), byName);
    checkStop();
    // Names the same once in capitals are one, their values in order.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (kept > 0 && fields[kept - 1].name == fields[i].name) {
            auto &into = fields[kept - 1].values;
            std::move(fields[i].values.begin(), fields[i].values.end(), std::back_inserter(into));
            continue;
        }
        if (kept != i)
            fields[kept] = std::move(fields[i]);
        ++kept;
    }
    fields.resize(kept);

    bool textCut = false;
    std::vector<std::string> pictures;
    pictures.reserve(tags.pictures.size());
    for (const TagPicture &picture : tags.pictures) {
        checkStop();
        TagLib::FLAC::Picture flacPicture;
        flacPicture.setType(static_cast<TagLib::FLAC::Picture::Type>(picture.type));
        flacPicture.setMimeType(TagLib::String(std::string(pictureText(picture.mimeType, &textCut)), TagLib::String::UTF8));
        flacPicture.setDescription(TagLib::String(std::string(pictureText(picture.description, &textCut)), TagLib::String::UTF8));
        flacPicture.setData(TagLib::ByteVector(picture.data.data(), static_cast<unsigned int>(picture.data.size())));
        const TagLib::ByteVector encoded = flacPicture.render().toBase64();
        pictures.emplace_back(encoded.data(), encoded.size());
    }
    notePictureCuts(tags, textCut, cuts);

    // The header packets as they were, but the comment, each from a page
    // of its own on, numbered on from the first page, which alone begins
    // the stream. FLAC's last header packet carries the mark of the last
    // metadata block, so that a reader of the blocks knows where the audio
    // begins.
    const bool commentLast = commentAt + 1 == headers.size();
    headers[commentAt] = renderComment(first.codec, vendor, fields, recordField ? &*recordField : nullptr, pictures, commentLast);
    fields.clear();
    pictures.clear();
    if (first.codec == ogg::Codec::Flac && !commentLast)
        headers.back()[0] = char(headers.back()[0] | 0x80);
    int newPages = 0;
    for (std::size_t i = 0; i < headers.size(); ++i) {
        newPages += writePacketPages(temp, headers[i], serial, firstSequence + quint32(newPages), i == 0);
        std::string().swap(headers[i]);
    }
    const qint64 headerPages = temp.pos();
    const qint64 shift = qint64(newPages) - pages;
    if (shift == 0) {
        copyRest(output, temp);
        if (record)
            expectAudioPart(temp, headerPages, *record);
        return;
    }
    std::size_t steps = 0;
    for (;;) {
        checkStopEvery(steps);
        const qint64 at = output.pos();
        if (!readOggPage(output, page)) {
            // What follows the last whole page goes across as it is.
            if (!output.seek(at))
                fail(QStringLiteral("the output cannot be read: %1").arg(output.errorString()));
            break;
        }
        if (page.head.serial == serial)
            ogg::renumberPage(page.bytes, quint32(page.head.sequence + quint64(shift)));
        if (!writeAll(temp, page.bytes))
            fail(QStringLiteral("the tags cannot be written: %1").arg(temp.errorString()));
    }
    copyRest(output, temp);
    if (record)
        expectAudioPart(temp, headerPages, *record);
}

} // namespace tagwrite
