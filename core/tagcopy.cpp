#include "tagcopy.h"

#include "container.h"
#include "oggcrc.h"

#include "fileidentity.h"
#include "tagnames.h"
#include "tagread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <flacpicture.h>
#include <oggflacfile.h>
#include <opusfile.h>
#include <speexfile.h>
#include <tbytevectorstream.h>
#include <tpropertymap.h>
#include <vorbisfile.h>
#include <xiphcomment.h>

#include <algorithm>
#include <array>
#include <memory>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#ifdef Q_OS_WIN
#include <io.h>
#include <qt_windows.h>
#else
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Ends a write with its reason.
struct WriteFailure {
    QString reason;
};

[[noreturn]] void fail(const QString &reason)
{
    throw WriteFailure{reason};
}

const QByteArray kContentDescription("\x33\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16);
const QByteArray kExtendedContentDescription("\x40\xA4\xD0\xD2\x07\xE3\xD2\x11\x97\xF0\x00\xA0\xC9\x5E\xA8\x50", 16);
const QByteArray kHeaderExtension("\xB5\x03\xBF\x5F\x2E\xA9\xCF\x11\x8E\xE3\x00\xC0\x0C\x20\x53\x65", 16);
// What every header extension object begins with: a reserved GUID and 6.
const QByteArray kHeaderExtensionReserved("\x11\xD2\xD3\xAB\xBA\xA9\xCF\x11\x8E\xE6\x00\xC0\x0C\x20\x53\x65\x06\x00", 18);
const QByteArray kMetadata("\xEA\xCB\xF8\xC5\xAF\x5B\x77\x48\x84\x67\xAA\x8C\x44\xFA\x4C\xCA", 16);
const QByteArray kMetadataLibrary("\x94\x1C\x23\x44\x98\x94\xD1\x49\xA1\x41\x1D\x13\x4E\x45\x70\x54", 16);

// The most a 16-bit byte length lets a UTF-16 string with its terminating
// zero have.
constexpr qsizetype kMaxShortUnits = (0xFFFF - 2) / 2;
constexpr qsizetype kMaxShortValue = 0xFFFF;
// The metadata library's 16-bit record count.
constexpr qsizetype kMaxLibraryRecords = 0xFFFF;

// The content description fields, in the object's order, with their unified
// names and the attributes that hold their further values.
struct DescriptionField {
    const char *unified;
    const char *attribute;
};
const DescriptionField kDescriptionFields[4] = {
    {"TITLE", "Title"}, {"ARTIST", "Author"}, {"COPYRIGHT", "Copyright"}, {"COMMENT", "Description"}};

QString fromUtf8(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

void putNumber(QByteArray &out, quint64 number, int size)
{
    for (int i = 0; i < size; ++i)
        out.append(char((number >> (8 * i)) & 0xFF));
}

quint64 numberAt(const QByteArray &bytes, qsizetype pos, int size)
{
    quint64 number = 0;
    for (int i = size - 1; i >= 0; --i)
        number = (number << 8) | quint8(bytes.at(pos + i));
    return number;
}

// text in UTF-16LE; with its terminating zero unit unless told otherwise.
QByteArray utf16(const QString &text, bool terminated = true)
{
    QByteArray out;
    out.reserve((text.size() + 1) * 2);
    for (const QChar c : text)
        putNumber(out, c.unicode(), 2);
    if (terminated)
        putNumber(out, 0, 2);
    return out;
}

qsizetype characterCount(const QString &text)
{
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!(text.at(i).isLowSurrogate() && i > 0 && text.at(i - 1).isHighSurrogate()))
            ++count;
    }
    return count;
}

// 40000 as "40,000".
QString grouped(qsizetype number)
{
    QString digits = QString::number(number);
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, u',');
    return digits;
}

QByteArray asfObject(const QByteArray &guid, const QByteArray &body)
{
    QByteArray object = guid;
    putNumber(object, quint64(body.size()) + 24, 8);
    return object + body;
}

// A name's values as ASF attributes: its name in UTF-16 with its zero, the
// type (0 text, 1 bytes) and each value rendered.
struct AsfGroup {
    QByteArray name;
    quint16 type = 0;
    QList<QByteArray> values;
    QString label;            // the unified name, for notes
    int descriptionField = -1; // further values of a content description field
    // One value for the extended content description. Further values of a
    // content description field always go to the metadata library: it
    // precedes the content description in the converter's files, so a
    // reader that keeps the last of several values (ffmpeg) keeps the first.
    bool single() const
    {
        return descriptionField < 0 && values.size() == 1 && values.front().size() <= kMaxShortValue;
    }
    bool large() const
    {
        return type != 0 || std::any_of(values.begin(), values.end(),
                                        [](const QByteArray &v) { return v.size() > kMaxShortValue; });
    }
};

QByteArray asfPicture(const TagPicture &picture, bool *cut)
{
    QByteArray out;
    out.append(char(picture.type));
    putNumber(out, picture.data.size(), 4);
    out += utf16(fromUtf8(pictureText(picture.mimeType, cut)));
    out += utf16(fromUtf8(pictureText(picture.description, cut)));
    out.append(picture.data.data(), qsizetype(picture.data.size()));
    return out;
}

// Gives each group at most as many records as the metadata library has room
// for: lists that fit are left whole, the longest are cut to equal shares.
// Cut groups are noted.
void shareLibraryRecords(std::vector<AsfGroup *> groups, qsizetype room, QStringList &cuts)
{
    std::vector<qsizetype> sizes;
    for (const AsfGroup *group : groups)
        sizes.push_back(group->values.size());
    std::sort(sizes.begin(), sizes.end());
    qsizetype left = room;
    std::size_t i = 0;
    for (; i < sizes.size(); ++i) {
        const qsizetype share = left / qsizetype(sizes.size() - i);
        if (sizes[i] > share)
            break;
        left -= sizes[i];
    }
    if (i == sizes.size())
        return;
    // The groups from i on (in size order) are all longer than an equal
    // share of what is left: each gets the share, the first ones one more.
    const qsizetype share = left / qsizetype(sizes.size() - i);
    qsizetype extra = left % qsizetype(sizes.size() - i);
    for (AsfGroup *group : groups) {
        const qsizetype size = group->values.size();
        if (size <= share)
            continue;
        const qsizetype keep = share + (extra > 0 ? 1 : 0);
        if (extra > 0)
            --extra;
        if (keep >= size)
            continue;
        cuts << QStringLiteral("%1 (%2 values, %3 kept)").arg(group->label, grouped(size), grouped(keep));
        group->values.resize(keep);
    }
}

// A GUID in the text form a TagSet holds ("D1607DBC-E323-4BE2-86A1-
// 48A42A28441E": its bytes in stored order), as its 16 bytes; empty when the
// text is no GUID.
QByteArray guidFromText(const std::string &text)
{
    QByteArray hex = QByteArray::fromStdString(text);
    hex.replace('-', QByteArray());
    const QByteArray bytes = QByteArray::fromHex(hex);
    return hex.size() == 32 && bytes.size() == 16 && bytes.toHex().toUpper() == hex.toUpper() ? bytes : QByteArray();
}

// The pictures' entry in the cuts, and any text cut at a NUL.
void notePictureCuts(const TagSet &tags, bool textCut, QStringList &cuts)
{
    if (tags.picturesLeftOut > 0) {
        const qsizetype kept = qsizetype(tags.pictures.size());
        cuts << QStringLiteral("pictures (%1, %2 kept)").arg(grouped(kept + qsizetype(tags.picturesLeftOut)), grouped(kept));
    }
    if (textCut)
        cuts << QStringLiteral("pictures (a MIME type or description cut at a NUL character)");
}

void noteCuts(const std::vector<std::string> &from, QStringList &cuts)
{
    for (const std::string &cut : from)
        cuts << fromUtf8(cut);
}

// The tag objects of a WMA file: the content description and extended
// content description, and the metadata library for the header extension.
struct AsfTagObjects {
    QByteArray contentDescription;
    QByteArray extendedContentDescription;
    QByteArray metadataLibrary;
};

AsfTagObjects renderAsfTags(const TagSet &tags, QStringList &cuts)
{
    std::vector<AsfGroup> groups;
    QStringList description[4];
    OutputTags output = outputTags(tags, TagFamily::Asf);
    noteCuts(output.cuts, cuts);
    for (OutputField &field : output.fields) {
        QStringList values;
        for (const std::string &value : field.values)
            values << fromUtf8(value);
        const QString name = fromUtf8(field.name);
        const auto described = std::find_if(std::begin(kDescriptionFields), std::end(kDescriptionFields),
                                            [&](const DescriptionField &f) { return name == QLatin1String(f.unified); });
        if (described != std::end(kDescriptionFields)) {
            description[described - std::begin(kDescriptionFields)] = values;
            continue;
        }
        AsfGroup group;
        group.name = utf16(fromUtf8(field.outName));
        group.label = name;
        group.values.reserve(values.size());
        if (isGuidTagName(field.name)) {
            for (const std::string &value : field.values)
                group.values << guidFromText(value);
            group.type = 6;
            if (std::any_of(group.values.begin(), group.values.end(), [](const QByteArray &v) { return v.isEmpty(); })) {
                group.values.clear();
                group.type = 0;
            }
        }
        if (group.type == 0) {
            for (const QString &value : std::as_const(values))
                group.values << utf16(value);
        }
        field.values.clear();
        groups.push_back(std::move(group));
    }
    for (int i = 0; i < 4; ++i) {
        if (description[i].size() < 2)
            continue;
        AsfGroup group;
        group.name = utf16(QLatin1String(kDescriptionFields[i].attribute));
        group.label = QLatin1String(kDescriptionFields[i].unified);
        group.descriptionField = i;
        for (qsizetype k = 1; k < description[i].size(); ++k)
            group.values << utf16(description[i].at(k));
        groups.push_back(group);
    }
    if (!tags.pictures.empty()) {
        AsfGroup group;
        group.name = utf16(QStringLiteral("WM/Picture"));
        group.type = 1;
        group.label = QStringLiteral("pictures");
        bool textCut = false;
        for (const TagPicture &picture : tags.pictures)
            group.values << asfPicture(picture, &textCut);
        notePictureCuts(tags, textCut, cuts);
        groups.push_back(group);
    }

    // The metadata library's records: further values of the content
    // description fields first, whole or not at all (then joined with "; "
    // instead), the other lists sharing what is left.
    qsizetype room = kMaxLibraryRecords;
    std::vector<AsfGroup *> shared;
    for (AsfGroup &group : groups) {
        if (group.single())
            continue;
        if (group.descriptionField < 0) {
            shared.push_back(&group);
        } else if (group.values.size() <= room) {
            room -= group.values.size();
        } else {
            QStringList &values = description[group.descriptionField];
            values = QStringList{values.join(QStringLiteral("; "))};
            group.values.clear();
        }
    }
    shareLibraryRecords(shared, room, cuts);

    AsfTagObjects objects;
    QByteArray body;
    bool anyDescription = false;
    for (int i = 0; i < 4; ++i) {
        QString value = description[i].value(0);
        if (value.size() > kMaxShortUnits) {
            qsizetype keep = kMaxShortUnits;
            if (value.at(keep - 1).isHighSurrogate())
                --keep;
            const qsizetype had = characterCount(value);
            value.truncate(keep);
            cuts << QStringLiteral("%1 (%2 characters, %3 kept)")
                        .arg(QLatin1String(kDescriptionFields[i].unified), grouped(had), grouped(characterCount(value)));
        }
        description[i] = QStringList{value};
        anyDescription = anyDescription || !value.isEmpty();
    }
    if (anyDescription) {
        QByteArray strings;
        for (int i = 0; i < 5; ++i) {
            // A field the input did not have takes length 0, so that readers
            // see no value rather than an empty one; the fifth, the rating,
            // is never written.
            const QString value = i < 4 ? description[i].front() : QString();
            const QByteArray text = value.isEmpty() ? QByteArray() : utf16(value);
            putNumber(body, quint64(text.size()), 2);
            strings += text;
        }
        objects.contentDescription = asfObject(kContentDescription, body + strings);
    }

    body.clear();
    int extendedCount = 0;
    for (const AsfGroup &group : groups) {
        if (!group.single())
            continue;
        putNumber(body, quint64(group.name.size()), 2);
        body += group.name;
        putNumber(body, group.type, 2);
        putNumber(body, quint64(group.values.front().size()), 2);
        body += group.values.front();
        ++extendedCount;
    }
    if (extendedCount > 0) {
        QByteArray counted;
        putNumber(counted, quint64(extendedCount), 2);
        objects.extendedContentDescription = asfObject(kExtendedContentDescription, counted + body);
    }

    // ffmpeg stops reading the metadata library at its first value over
    // 65,535 bytes: lists with such values, pictures last of all, go last.
    std::vector<const AsfGroup *> library;
    for (const AsfGroup &group : groups) {
        if (!group.single() && !group.values.isEmpty())
            library.push_back(&group);
    }
    std::stable_sort(library.begin(), library.end(), [](const AsfGroup *a, const AsfGroup *b) {
        return std::make_pair(a->large(), a->type) < std::make_pair(b->large(), b->type);
    });
    body.clear();
    quint64 records = 0;
    for (const AsfGroup *group : library) {
        for (const QByteArray &value : group->values) {
            putNumber(body, 0, 4); // language list index, stream number
            putNumber(body, quint64(group->name.size()), 2);
            putNumber(body, group->type, 2);
            putNumber(body, quint64(value.size()), 4);
            body += group->name;
            body += value;
            ++records;
        }
    }
    if (records > 0) {
        QByteArray counted;
        putNumber(counted, records, 2);
        objects.metadataLibrary = asfObject(kMetadataLibrary, counted + body);
    }
    return objects;
}

// The objects of an ASF header after its 30-byte head, each whole.
QList<QByteArray> splitObjects(const QByteArray &bytes)
{
    QList<QByteArray> objects;
    qsizetype pos = 0;
    while (pos < bytes.size()) {
        if (bytes.size() - pos < 24)
            fail(QStringLiteral("the output's header cannot be read"));
        const quint64 size = numberAt(bytes, pos + 16, 8);
        if (size < 24 || size > quint64(bytes.size() - pos))
            fail(QStringLiteral("the output's header cannot be read"));
        objects << bytes.mid(pos, qsizetype(size));
        pos += qsizetype(size);
    }
    return objects;
}

// The header extension object with its metadata and metadata library
// objects replaced by library (when not empty).
QByteArray rewriteHeaderExtension(const QByteArray &object, const QByteArray &library)
{
    QByteArray data;
    if (!object.isEmpty()) {
        if (object.size() < 46 || numberAt(object, 42, 4) != quint64(object.size() - 46))
            fail(QStringLiteral("the output's header cannot be read"));
        for (const QByteArray &inner : splitObjects(object.mid(46))) {
            if (!inner.startsWith(kMetadata) && !inner.startsWith(kMetadataLibrary))
                data += inner;
        }
    }
    data += library;
    if (quint64(data.size()) > 0xFFFFFFFFu)
        fail(QStringLiteral("the tags are too large for a WMA file"));
    QByteArray body = kHeaderExtensionReserved;
    putNumber(body, quint64(data.size()), 4);
    return asfObject(kHeaderExtension, body + data);
}

void copyRest(QFile &from, QFile &to)
{
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 n = from.read(buffer.data(), buffer.size());
        if (n < 0)
            fail(QStringLiteral("the output cannot be read: %1").arg(from.errorString()));
        if (n == 0)
            return;
        if (to.write(buffer.constData(), n) != n)
            fail(QStringLiteral("the tags cannot be written: %1").arg(to.errorString()));
    }
}

// Writes a WMA output's new header into temp, then the rest of it.
void writeAsf(const TagSet &tags, QFile &output, QFile &temp, QStringList &cuts)
{
    const qint64 fileSize = output.size();
    const QByteArray head = output.read(30);
    if (head.size() != 30)
        fail(QStringLiteral("the output cannot be read: %1").arg(output.errorString()));
    const quint64 headerSize = numberAt(head, 16, 8);
    // The converter's own header is small; anything else is no output of it.
    if (headerSize < 30 || headerSize > quint64(fileSize) || headerSize > kTagSetLimit)
        fail(QStringLiteral("the output's header cannot be read"));
    const QByteArray rest = output.read(qint64(headerSize) - 30);
    if (rest.size() != qsizetype(headerSize) - 30)
        fail(QStringLiteral("the output cannot be read: %1").arg(output.errorString()));

    const AsfTagObjects tagObjects = renderAsfTags(tags, cuts);
    QList<QByteArray> objects;
    qsizetype descriptionAt = -1;
    qsizetype extensionAt = -1;
    qsizetype propertiesAt = -1;
    for (const QByteArray &object : splitObjects(rest)) {
        if (object.startsWith(kContentDescription) || object.startsWith(kExtendedContentDescription)) {
            if (descriptionAt < 0)
                descriptionAt = objects.size();
            continue;
        }
        if (object.startsWith(kHeaderExtension)) {
            extensionAt = objects.size();
            objects << rewriteHeaderExtension(object, tagObjects.metadataLibrary);
            continue;
        }
        if (object.startsWith(asfFilePropertiesGuid()))
            propertiesAt = objects.size();
        objects << object;
    }
    if (extensionAt < 0) {
        extensionAt = propertiesAt + 1;
        objects.insert(extensionAt, rewriteHeaderExtension(QByteArray(), tagObjects.metadataLibrary));
        if (descriptionAt >= extensionAt)
            ++descriptionAt;
    }
    // The description objects stay where they were, else follow the header
    // extension: a reader that keeps the last of several values (ffmpeg)
    // then keeps the first of a content description field's.
    if (descriptionAt < 0)
        descriptionAt = extensionAt + 1;
    for (const QByteArray &object : {tagObjects.extendedContentDescription, tagObjects.contentDescription}) {
        if (!object.isEmpty())
            objects.insert(descriptionAt, object);
    }

    const qint64 newHeaderSize = 30 + std::accumulate(objects.begin(), objects.end(), qint64(0),
                                                      [](qint64 sum, const QByteArray &o) { return sum + o.size(); });
    // The file size the file properties object states follows the change.
    if (propertiesAt >= 0) {
        QByteArray &properties = objects[propertiesAt];
        if (properties.size() >= 48 && numberAt(properties, 40, 8) == quint64(fileSize)) {
            QByteArray size;
            putNumber(size, quint64(fileSize - qint64(headerSize) + newHeaderSize), 8);
            properties.replace(40, 8, size);
        }
    }
    QByteArray header = asfHeaderGuid();
    putNumber(header, quint64(newHeaderSize), 8);
    putNumber(header, quint64(objects.size()), 4);
    header += head.mid(28, 2);
    for (const QByteArray &object : objects)
        header += object;
    if (temp.write(header) != header.size())
        fail(QStringLiteral("the tags cannot be written: %1").arg(temp.errorString()));
    copyRest(output, temp);
}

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
    QByteArray bytes;
    quint32 serial() const { return quint32(numberAt(bytes, 14, 4)); }
    // How many packets end on this page.
    int packetsEnded() const
    {
        const int segments = quint8(bytes.at(26));
        int ended = 0;
        for (int i = 0; i < segments; ++i)
            ended += quint8(bytes.at(27 + i)) < 255;
        return ended;
    }
};

// The next page of file; false at its end or where no page begins.
bool readOggPage(QFile &file, OggPage &page)
{
    page.bytes = file.read(27);
    if (page.bytes.size() != 27 || !page.bytes.startsWith("OggS"))
        return false;
    const QByteArray lacing = file.read(quint8(page.bytes.at(26)));
    if (lacing.size() != quint8(page.bytes.at(26)))
        return false;
    qint64 bodySize = 0;
    for (const char lace : lacing)
        bodySize += quint8(lace);
    const QByteArray body = file.read(bodySize);
    if (body.size() != bodySize)
        return false;
    page.bytes += lacing + body;
    return true;
}

// Gives a page a new sequence number and its checksum to match.
void renumberOggPage(OggPage &page, quint32 sequence)
{
    QByteArray number;
    putNumber(number, sequence, 4);
    page.bytes.replace(18, 4, number);
    page.bytes.replace(22, 4, QByteArray(4, '\0'));
    number.clear();
    putNumber(number, oggPageChecksum(page.bytes), 4);
    page.bytes.replace(22, 4, number);
}

// Rewrites an Ogg output into temp: the pages of its header packets go
// through TagLib in memory, the audio pages after them are streamed across,
// renumbered when the header now takes more or fewer pages.
void writeOgg(const TagSet &tags, QFile &output, QFile &temp, QStringList &cuts)
{
    const auto unreadable = [] { fail(QStringLiteral("the output's tags cannot be read")); };
    QByteArray header;
    OggPage page;
    if (!readOggPage(output, page))
        unreadable();
    const QByteArray first = page.bytes.mid(27 + quint8(page.bytes.at(26)));
    // The header packets: Vorbis has three, Opus and Speex two (the extra
    // Speex headers are no business of the comments), FLAC says how many.
    int headerPackets = 0;
    if (first.startsWith("\x01vorbis"))
        headerPackets = 3;
    else if (first.startsWith("OpusHead") || first.startsWith("Speex   "))
        headerPackets = 2;
    else if (first.startsWith("\x7F" "FLAC") && first.size() >= 9)
        headerPackets = 1 + int(quint8(first.at(7)) << 8 | quint8(first.at(8)));
    if (headerPackets < 2)
        unreadable();
    const quint32 serial = page.serial();
    int pages = 0;
    int packets = 0;
    for (;;) {
        if (page.serial() != serial || header.size() > qsizetype(kTagSetLimit) * 2)
            unreadable();
        header += page.bytes;
        ++pages;
        packets += page.packetsEnded();
        if (packets >= headerPackets)
            break;
        if (!readOggPage(output, page))
            unreadable();
    }

    TagLib::ByteVector bytes(header.constData(), static_cast<unsigned int>(header.size()));
    header.clear();
    TagLib::ByteVectorStream stream(bytes);
    bytes.clear();
    {
        const std::unique_ptr<TagLib::File> file = openOgg(&stream);
        auto *xiph = file && file->isValid() ? dynamic_cast<TagLib::Ogg::XiphComment *>(file->tag()) : nullptr;
        if (!xiph)
            unreadable();
        TagLib::PropertyMap props;
        {
            const OutputTags fields = outputTags(tags, TagFamily::Ogg);
            noteCuts(fields.cuts, cuts);
            for (const OutputField &field : fields.fields) {
                TagLib::StringList values;
                for (const std::string &value : field.values)
                    values.append(TagLib::String(value, TagLib::String::UTF8));
                props.insert(TagLib::String(field.outName, TagLib::String::UTF8), values);
            }
        }
        xiph->setProperties(props);
        xiph->removeAllPictures();
        bool textCut = false;
        for (const TagPicture &picture : tags.pictures) {
            auto *flacPicture = new TagLib::FLAC::Picture;
            flacPicture->setType(static_cast<TagLib::FLAC::Picture::Type>(picture.type));
            flacPicture->setMimeType(TagLib::String(std::string(pictureText(picture.mimeType, &textCut)), TagLib::String::UTF8));
            flacPicture->setDescription(TagLib::String(std::string(pictureText(picture.description, &textCut)), TagLib::String::UTF8));
            flacPicture->setData(TagLib::ByteVector(picture.data.data(), static_cast<unsigned int>(picture.data.size())));
            xiph->addPicture(flacPicture);
        }
        notePictureCuts(tags, textCut, cuts);
        if (!file->save())
            fail(QStringLiteral("the tags cannot be written"));
    }
    const TagLib::ByteVector &written = *stream.data();
    if (temp.write(written.data(), written.size()) != qint64(written.size()))
        fail(QStringLiteral("the tags cannot be written: %1").arg(temp.errorString()));
    int newPages = 0;
    for (unsigned int pos = 0; pos + 27 <= written.size();) {
        unsigned int size = 27 + quint8(written[pos + 26]);
        for (int i = 0; i < quint8(written[pos + 26]) && pos + 27 + i < written.size(); ++i)
            size += quint8(written[pos + 27 + i]);
        pos += size;
        ++newPages;
    }
    const qint64 shift = qint64(newPages) - pages;
    if (shift == 0) {
        copyRest(output, temp);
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
        if (page.serial() == serial)
            renumberOggPage(page, quint32(numberAt(page.bytes, 18, 4) + quint64(shift)));
        if (temp.write(page.bytes) != page.bytes.size())
            fail(QStringLiteral("the tags cannot be written: %1").arg(temp.errorString()));
    }
    copyRest(output, temp);
}

// Makes temp's bytes durable, gives it the output's permissions and puts it
// in the output's place.
void replaceOutput(std::unique_ptr<QTemporaryFile> tempFile, const QString &outputPath, [[maybe_unused]] int mode)
{
    QTemporaryFile &temp = *tempFile;
    if (!temp.flush())
        fail(QStringLiteral("the tags cannot be written: %1").arg(temp.errorString()));
#ifdef Q_OS_WIN
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(temp.handle()));
    if (handle != INVALID_HANDLE_VALUE && !FlushFileBuffers(handle))
        fail(QStringLiteral("the tags cannot be written: %1").arg(qt_error_string(int(GetLastError()))));
    // QTemporaryFile::close() keeps its handle open, and Windows moves no
    // file that is open without shared deletion: the object goes first.
    const QString tempName = QDir::toNativeSeparators(temp.fileName());
    temp.setAutoRemove(false);
    tempFile.reset();
    if (!MoveFileExW(reinterpret_cast<const wchar_t *>(tempName.utf16()),
                     reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(outputPath).utf16()),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const QString why = qt_error_string(int(GetLastError()));
        QFile::remove(tempName);
        fail(QStringLiteral("the output cannot be replaced: %1").arg(why));
    }
#else
    if (mode >= 0)
        ::fchmod(temp.handle(), mode_t(mode));
    if (::fsync(temp.handle()) != 0)
        fail(QStringLiteral("the tags cannot be written: %1").arg(qt_error_string(errno)));
    temp.close();
    if (::rename(QFile::encodeName(temp.fileName()).constData(), QFile::encodeName(outputPath).constData()) != 0)
        fail(QStringLiteral("the output cannot be replaced: %1").arg(qt_error_string(errno)));
    temp.setAutoRemove(false);
#endif
}

} // namespace

bool writeTagSet(const TagSet &tags, const QString &outputPath, QStringList *cuts, QString *reason)
{
    if (tags.empty())
        return true;
    QStringList noted;
    try {
        QString why;
        OpenedFile opened = FileIdentity().open(outputPath, &why, QStringLiteral("the output"));
        if (!opened.isOpen())
            fail(why);
        int mode = -1;
#ifndef Q_OS_WIN
        struct stat status;
        if (::fstat(opened.native(), &status) == 0)
            mode = int(status.st_mode & 07777);
#endif
        QFile output;
        if (!output.open(opened.takeDescriptor(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
            fail(QStringLiteral("the output cannot be read: %1").arg(output.errorString()));
        const Container container = containerOf(output);
        if (container == Container::Other)
            fail(QStringLiteral("the output is neither WMA nor Ogg"));
        const bool asf = container == Container::Asf;
        const QFileInfo info(outputPath);
        auto temp = std::make_unique<QTemporaryFile>(
            info.dir().filePath(QLatin1Char('.') + info.fileName() + QStringLiteral(".XXXXXX")));
        if (!temp->open())
            fail(QStringLiteral("the tags cannot be written: %1").arg(temp->errorString()));
        if (asf)
            writeAsf(tags, output, *temp, noted);
        else
            writeOgg(tags, output, *temp, noted);
        // Windows renames over no file that is still open.
        output.close();
        replaceOutput(std::move(temp), outputPath, mode);
    } catch (const WriteFailure &failure) {
        if (reason)
            *reason = failure.reason;
        return false;
    }
    if (cuts)
        *cuts = noted;
    return true;
}

bool copyTags(const QString &inputPath, const QString &outputPath, QString *reason, QStringList *cuts)
{
    QString why;
    OpenedFile input = FileIdentity().open(inputPath, &why);
    if (!input.isOpen()) {
        if (reason)
            *reason = why;
        return false;
    }
    const int fd = input.takeDescriptor();
    FileTagSource source(fd);
    const TagReadResult read = readTagSet(source);
#ifdef Q_OS_WIN
    ::_close(fd);
#else
    ::close(fd);
#endif
    if (!read.reason.empty()) {
        if (reason)
            *reason = fromUtf8(read.reason);
        return false;
    }
    return writeTagSet(read.tags, outputPath, cuts, reason);
}
