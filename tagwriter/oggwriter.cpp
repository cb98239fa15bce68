#include "oggwriter.h"

#include "completionrecord.h"
#include "tagnames.h"
#include "tagset.h"
#include "tagsource.h"
#include "walkers.h"
#include "writesteps.h"

#include <QFile>

#include <flacpicture.h>
#include <oggflacfile.h>
#include <opusfile.h>
#include <speexfile.h>
#include <tbytevectorstream.h>
#include <tpropertymap.h>
#include <vorbisfile.h>
#include <xiphcomment.h>

#include <algorithm>
#include <memory>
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

// An Ogg file of a codec TagLib writes comments into; null for any other.
std::unique_ptr<TagLib::File> openOgg(TagLib::IOStream *stream)
{
    if (TagLib::Ogg::Vorbis::File::isSupported(stream))
        return std::make_unique<TagLib::Ogg::Vorbis::File>(stream, false);
    if (TagLib::Ogg::Opus::File::isSupported(stream))
        return std::make_unique<TagLib::Ogg::Opus::File>(stream, false);
    if (TagLib::Ogg::FLAC::File::isSupported(stream))
        return std::make_unique<TagLib::Ogg::FLAC::File>(stream, false);
    if (TagLib::Ogg::Speex::File::isSupported(stream))
        return std::make_unique<TagLib::Ogg::Speex::File>(stream, false);
    return nullptr;
}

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
    if (headerPackets < 2)
        unreadable();
    const quint32 serial = page.head.serial;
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

    if (first.codec == ogg::Codec::Flac) {
        std::vector<std::string> packets = packetsOf(std::string_view(header.constData(), std::size_t(header.size())));
        packets.resize(std::min(packets.size(), std::size_t(headerPackets)));
        if (!flacHeaderWritable(packets))
            unreadable();
    }
    const qint64 headerBytes = header.size();
    // The fields, once: their values are taken, not copied.
    TagLib::PropertyMap props;
    {
        const OutputTags fields = outputTags(std::move(tags), TagFamily::Ogg);
        noteCuts(fields.cuts, cuts);
        for (const OutputField &field : fields.fields) {
            if (isRecordName(field.name) || isRecordName(field.outName))
                continue;
            TagLib::StringList values;
            for (const std::string &value : field.values)
                values.append(TagLib::String(value, TagLib::String::UTF8));
            props.insert(TagLib::String(field.outName, TagLib::String::UTF8), values);
        }
    }
    bool textCut = false;
    // The header pages as TagLib writes them with the tags and the record.
    const auto render = [&](const QByteArray &recordText) {
        TagLib::ByteVector bytes(header.constData(), static_cast<unsigned int>(header.size()));
        TagLib::ByteVectorStream stream(bytes);
        bytes.clear();
        {
            const std::unique_ptr<TagLib::File> file = openOgg(&stream);
            auto *xiph = file && file->isValid() ? dynamic_cast<TagLib::Ogg::XiphComment *>(file->tag()) : nullptr;
            if (!xiph)
                unreadable();
            // The record goes into props itself (replacing the last one's),
            // which is not copied: it may hold hundreds of thousands of names.
            props.erase(kRecordOggName);
            if (!recordText.isEmpty())
                props.insert(kRecordOggName, TagLib::StringList(TagLib::String(recordText.toStdString(), TagLib::String::Latin1)));
            xiph->setProperties(props);
            xiph->removeAllPictures();
            for (const TagPicture &picture : tags.pictures) {
                auto *flacPicture = new TagLib::FLAC::Picture;
                flacPicture->setType(static_cast<TagLib::FLAC::Picture::Type>(picture.type));
                flacPicture->setMimeType(TagLib::String(std::string(pictureText(picture.mimeType, &textCut)), TagLib::String::UTF8));
                flacPicture->setDescription(TagLib::String(std::string(pictureText(picture.description, &textCut)), TagLib::String::UTF8));
                flacPicture->setData(TagLib::ByteVector(picture.data.data(), static_cast<unsigned int>(picture.data.size())));
                xiph->addPicture(flacPicture);
            }
            if (!file->save())
                fail(QStringLiteral("the tags cannot be written"));
        }
        return *stream.data();
    };
    // The audio part: the pages after the header packets' own, which go
    // across with their sizes as they are.
    if (record)
        record->audioSize = output.size() - headerBytes;
    const TagLib::ByteVector written = render(record ? record->text() : QByteArray());
    notePictureCuts(tags, textCut, cuts);
    header.clear();
    // TagLib numbers the header pages it writes on from the output's own
    // and marks any it numbers 0 as a stream's first, so an output whose
    // header pages share a number would get a second beginning of its
    // stream, which no reader takes. They go out numbered on from the first,
    // which alone begins the stream. And it writes FLAC's comment block
    // without the mark of the last metadata block, which ffmpeg's comment
    // is: the last header packet gets it back, so that a reader of the
    // blocks knows where the audio begins.
    MemoryTagSource writtenPages(std::string_view(written.data(), written.size()));
    std::string headerPages;
    int newPages = 0;
    quint32 firstSequence = 0;
    int packetsBegun = 0;
    for (;;) {
        const char *const start = writtenPages.rest().data();
        ogg::PageHead head;
        const WalkStep step = ogg::nextPage(writtenPages, head);
        if (step == WalkStep::End)
            break;
        if (step == WalkStep::Damaged || !writtenPages.skip(head.bodySize))
            fail(QStringLiteral("the tags cannot be written"));
        std::string bytes(start, head.raw.size() + std::size_t(head.bodySize));
        // Where each packet that begins on this page begins.
        std::size_t at = head.raw.size();
        bool begins = !(head.flags & 0x01);
        for (const char lace : head.lacing) {
            if (begins && first.codec == ogg::Codec::Flac && ++packetsBegun == headerPackets && lace != 0)
                bytes[at] = char(bytes[at] | 0x80);
            at += std::uint8_t(lace);
            begins = std::uint8_t(lace) < 255;
        }
        if (newPages == 0) {
            firstSequence = head.sequence;
        } else {
            bytes[5] = char(head.flags & ~0x02);
        }
        ogg::renumberPage(bytes, firstSequence + quint32(newPages));
        headerPages += bytes;
        ++newPages;
    }
    if (!writeAll(temp, headerPages))
        fail(QStringLiteral("the tags cannot be written: %1").arg(temp.errorString()));
    const qint64 shift = qint64(newPages) - pages;
    if (shift == 0) {
        copyRest(output, temp);
        if (record)
            expectAudioPart(temp, qint64(headerPages.size()), *record);
        return;
    }
    for (;;) {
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
        expectAudioPart(temp, qint64(headerPages.size()), *record);
}

} // namespace tagwrite
