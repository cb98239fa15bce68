#include "asfwriter.h"

#include "completionrecord.h"
#include "tagnames.h"
#include "tagset.h"
#include "walkers.h"
#include "writesteps.h"

#include <QFile>
#include <QList>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <iterator>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

namespace tagwrite {

namespace {

QByteArray guidBytes(const AsfGuid &guid)
{
    return QByteArray(guid.data(), qsizetype(guid.size()));
}

const QByteArray kContentDescription = guidBytes(asf::kContentDescription);
const QByteArray kExtendedContentDescription = guidBytes(asf::kExtendedContentDescription);
const QByteArray kHeaderExtension = guidBytes(asf::kHeaderExtension);
// What every header extension object begins with: a reserved GUID and 6.
const QByteArray kHeaderExtensionReserved("\x11\xD2\xD3\xAB\xBA\xA9\xCF\x11\x8E\xE6\x00\xC0\x0C\x20\x53\x65\x06\x00", 18);
const QByteArray kMetadata = guidBytes(asf::kMetadata);
const QByteArray kMetadataLibrary = guidBytes(asf::kMetadataLibrary);

// The most a 16-bit byte length lets a UTF-16 string with its terminating
// zero have.
constexpr qsizetype kMaxShortUnits = (0xFFFF - 2) / 2;
constexpr qsizetype kMaxShortValue = 0xFFFF;
// The metadata library's 16-bit record count.
constexpr qsizetype kMaxLibraryRecords = 0xFFFF;
// The extended content description's 16-bit attribute count, and with it
// the names either object holds.
constexpr qsizetype kMaxObjectNames = 0xFFFF;

QString latin1(std::string_view text)
{
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

void putNumber(QByteArray &out, quint64 number, int size)
{
    for (int i = 0; i < size; ++i)
        out.append(char((number >> (8 * i)) & 0xFF));
}

quint64 numberAt(const QByteArray &bytes, qsizetype pos, int size)
{
    return littleEndian(bytes.constData() + pos, size);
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

// text (UTF-8) as a QString of at most about `units` UTF-16 units, cut at a
// character boundary, so that a value of tens of MiB is never converted
// whole where a field holds far less; characters receives how many
// characters the whole of text has.
QString leadingText(std::string_view text, qsizetype units, qsizetype *characters)
{
    qsizetype count = 0;
    std::size_t end = text.size();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((quint8(text[i]) & 0xC0) == 0x80)
            continue; // a continuation byte
        if (count == units && end == text.size())
            end = i;
        ++count;
    }
    *characters = count;
    return fromUtf8(text.substr(0, end));
}

// Calls take with the UTF-16 of text (UTF-8) in pieces of about 64 KiB of
// text each, alike to converting it whole (a piece ends before a byte that
// begins a character), so that a value of tens of MiB is never held twice
// over in another form.
template <typename Take>
void utf16Pieces(std::string_view text, Take take)
{
    constexpr std::size_t kPiece = 64 * 1024;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = std::min(text.size(), start + kPiece);
        while (end < text.size() && (quint8(text[end]) & 0xC0) == 0x80)
            ++end;
        take(fromUtf8(text.substr(start, end - start)));
        start = end;
    }
}

// The bytes text (UTF-8) takes in UTF-16 with its terminating zero unit.
qsizetype utf16Size(std::string_view text)
{
    qsizetype units = 1;
    utf16Pieces(text, [&units](const QString &piece) { units += piece.size(); });
    return 2 * units;
}

// text (UTF-8) in UTF-16LE with its terminating zero unit, appended to out;
// each, when given, is called after each piece.
void appendUtf16(QByteArray &out, std::string_view text, const std::function<void()> &each = {})
{
    utf16Pieces(text, [&](const QString &piece) {
        for (const QChar c : piece)
            putNumber(out, c.unicode(), 2);
        if (each)
            each();
    });
    putNumber(out, 0, 2);
}

// An object's head, its size to follow from closeObject() once its body
// is appended: the body is built in place, never copied into an object.
QByteArray openObject(const QByteArray &guid)
{
    QByteArray object = guid;
    putNumber(object, 0, 8);
    return object;
}

void putNumberAt(QByteArray &out, qsizetype pos, quint64 number, int size)
{
    for (int i = 0; i < size; ++i)
        out[pos + i] = char((number >> (8 * i)) & 0xFF);
}

void closeObject(QByteArray &object)
{
    putNumberAt(object, 16, quint64(object.size()), 8);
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

// What a group of values rendered before it is written holds: a content
// description field's further values, or the pictures.
struct RenderedValues {
    QByteArray name; // in UTF-16 with its zero
    QString label;   // for notes
    QList<QByteArray> values;
};

// A name's values as ASF attributes: the type (0 text, 1 bytes, 6 GUID) and
// the values, either a field's own (UTF-8, rendered as they are written, so
// that a million names or a value of tens of MiB are held once) or rendered
// ones.
struct AsfGroup {
    TagField *field = nullptr;
    const RenderedValues *rendered = nullptr;
    quint16 type = 0;
    // How many values are written: the first count.
    qsizetype count = 0;
    // How many values the input has: only as many as the metadata library
    // can hold are kept.
    qsizetype total = 0;
    int descriptionField = -1; // further values of a content description field
    // One value for the extended content description. Further values of a
    // content description field always go to the metadata library: it
    // precedes the content description in the converter's files, so a
    // reader that keeps the last of several values (ffmpeg) keeps the first.
    // A single value the extended content description has no room for.
    bool toLibrary = false;
    // The first value's size as written, taken once the group is made: the
    // passes that place the groups ask it again and again, and a field's
    // value goes once it is written.
    qsizetype firstSize = 0;

    QString label() const { return field ? fromUtf8(field->name) : rendered->label; }
    // The attribute's name in UTF-16 with its zero.
    QByteArray name() const
    {
        if (!field)
            return rendered->name;
        QByteArray out;
        appendUtf16(out, outputName(field->name, TagFamily::Asf));
        return out;
    }
    qsizetype valueSize(qsizetype k) const
    {
        if (!field)
            return rendered->values.at(k).size();
        return type == 6 ? 16 : utf16Size(field->values[std::size_t(k)]);
    }
    // Appends value k as written, calling piece, when given, after each
    // piece of a long one; a field's value goes once it is.
    void appendValue(QByteArray &out, qsizetype k, const std::function<void()> &piece = {}) const
    {
        if (!field) {
            out += rendered->values.at(k);
            return;
        }
        std::string &value = field->values[std::size_t(k)];
        if (type == 6)
            out += guidFromText(value);
        else
            appendUtf16(out, value, piece);
        std::string().swap(value);
    }
    bool single() const
    {
        return !toLibrary && descriptionField < 0 && count == 1 && firstSize <= kMaxShortValue;
    }
    bool large() const
    {
        if (type != 0)
            return true;
        for (qsizetype k = 0; k < count; ++k)
            if (valueSize(k) > kMaxShortValue)
                return true;
        return false;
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
        sizes.push_back(group->total);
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
        const qsizetype size = group->total;
        if (size <= share)
            continue;
        const qsizetype keep = share + (extra > 0 ? 1 : 0);
        if (extra > 0)
            --extra;
        if (keep >= size)
            continue;
        cuts << QStringLiteral("%1 (%2 values, %3 kept)").arg(group->label(), grouped(size), grouped(keep));
        // The reader may have handed on fewer than the input has.
        group->count = std::min(group->count, keep);
    }
}

// The tag objects of a WMA file: the content description and extended
// content description, rendered, and the metadata library for the header
// extension, whose values (one may be tens of MiB, twice that in UTF-16) are
// rendered only as it is written, a piece at a time.
struct AsfTagObjects {
    QByteArray contentDescription;
    QByteArray extendedContentDescription;
    // What the groups' values come from; the groups point into them.
    OutputTags output;
    std::deque<RenderedValues> rendered;
    std::vector<AsfGroup> groups;
    // The library's groups in the order they are written, its records and
    // its whole size (0 when it has no record).
    std::vector<const AsfGroup *> library;
    quint64 records = 0;
    qint64 librarySize = 0;

    // Hands the library's bytes to write, in pieces of about 64 KiB; each
    // value of a field goes once it is written.
    void writeLibrary(const std::function<void(const QByteArray &)> &write) const
    {
        if (records == 0)
            return;
        constexpr qsizetype kPiece = 64 * 1024;
        QByteArray piece = openObject(kMetadataLibrary);
        putNumberAt(piece, 16, quint64(librarySize), 8);
        putNumber(piece, records, 2);
        qint64 written = 0;
        const auto flush = [&](qsizetype atLeast) {
            if (piece.size() >= atLeast) {
                written += piece.size();
                write(piece);
                piece.clear();
            }
        };
        std::size_t steps = 0;
        for (const AsfGroup *group : library) {
            const QByteArray name = group->name();
            for (qsizetype k = 0; k < group->count; ++k) {
                checkStopEvery(steps);
                putNumber(piece, 0, 4); // language list index, stream number
                putNumber(piece, quint64(name.size()), 2);
                putNumber(piece, group->type, 2);
                putNumber(piece, quint64(group->valueSize(k)), 4);
                piece += name;
                group->appendValue(piece, k, [&] { flush(kPiece); });
                flush(kPiece);
            }
        }
        flush(1);
        // The header's sizes were stated from librarySize.
        if (written != librarySize)
            fail(QStringLiteral("the tags cannot be written: the metadata library came out %1 bytes long, not %2")
                     .arg(written)
                     .arg(librarySize));
    }
};

std::unique_ptr<AsfTagObjects> renderAsfTags(TagSet &tags, const QByteArray &record, QStringList &cuts)
{
    // Held in one place that does not move: the groups point into it.
    auto objects = std::make_unique<AsfTagObjects>();
    std::vector<AsfGroup> &groups = objects->groups;
    std::deque<RenderedValues> &rendered = objects->rendered;
    QStringList description[kAsfDescriptionFields];
    // The characters of each content description field's first value as the
    // input has it; the value itself is converted only as far as the field
    // can hold.
    qsizetype described[kAsfDescriptionFields] = {};
    // Names past what a WMA file holds, not even converted (the reader
    // hands on no more than it might hold), and the values of a name the
    // reader counted and did not hand on.
    qsizetype namesLeftOut = qsizetype(tags.namesLeftOut);
    const auto valuesLeftOut = [leftOut = std::move(tags.valuesLeftOut)](const std::string &name) {
        const auto it = std::lower_bound(leftOut.begin(), leftOut.end(), name,
                                         [](const auto &entry, const std::string &n) { return entry.first < n; });
        return it != leftOut.end() && it->first == name ? qsizetype(it->second) : qsizetype(0);
    };
    // The fields are the TagSet's own, taken, not copied (the pictures stay
    // in tags); the groups point into them.
    OutputTags &output = objects->output;
    output = outputTags(std::move(tags), TagFamily::Asf, checkStop);
    checkStop();
    noteCuts(output.cuts, cuts);
    groups.reserve(output.fields.size() + kAsfDescriptionFields + 1);
    std::size_t steps = 0;
    for (TagField &field : output.fields) {
        checkStopEvery(steps);
        const std::string outName = outputName(field.name, TagFamily::Asf);
        // What the field's values are not kept for goes at once.
        const auto leave = [&field] { std::vector<std::string>().swap(field.values); };
        // A record carried from an input made by this program is not the
        // output's own.
        if (isRecordName(field.name) || isRecordName(outName)) {
            leave();
            continue;
        }
        if (const int i = asfDescriptionSlot(field.name); i >= 0) {
            for (std::size_t k = 0; k < field.values.size(); ++k)
                description[i] << (k == 0 ? leadingText(field.values[0], kMaxShortUnits + 1, &described[i])
                                          : fromUtf8(field.values[k]));
            leave();
            continue;
        }
        // No more names than the two objects can hold are converted.
        if (qsizetype(groups.size()) >= 2 * kMaxObjectNames) {
            ++namesLeftOut;
            leave();
            continue;
        }
        // A name's byte length is a 16-bit number that counts its
        // terminating zero: a longer name cannot be written at all.
        if (utf16Size(outName) > kMaxShortValue) {
            const QString text = fromUtf8(outName);
            cuts << QStringLiteral("%1\u2026 (a name of %2 characters, more than WMA holds: left out)")
                        .arg(text.left(32), grouped(characterCount(text)));
            leave();
            continue;
        }
        AsfGroup group;
        group.field = &field;
        group.total = qsizetype(field.values.size()) + valuesLeftOut(field.name);
        // Values past what the metadata library holds go now.
        if (qsizetype(field.values.size()) > kMaxLibraryRecords)
            field.values.resize(std::size_t(kMaxLibraryRecords));
        group.count = qsizetype(field.values.size());
        // A GUID's values are GUIDs when every one reads as one.
        if (isGuidTagName(field.name)
            && std::all_of(field.values.begin(), field.values.end(), [](const std::string &v) { return !guidFromText(v).isEmpty(); }))
            group.type = 6;
        group.firstSize = group.valueSize(0);
        groups.push_back(group);
    }
    for (int i = 0; i < kAsfDescriptionFields; ++i) {
        if (description[i].size() < 2)
            continue;
        RenderedValues &values = rendered.emplace_back();
        values.name = utf16(latin1(asfDescriptionField(i).attribute));
        values.label = latin1(asfDescriptionField(i).tagName);
        for (qsizetype k = 1; k < description[i].size(); ++k)
            values.values << utf16(description[i].at(k));
        AsfGroup group;
        group.rendered = &values;
        group.descriptionField = i;
        group.count = group.total = values.values.size();
        group.firstSize = group.valueSize(0);
        groups.push_back(group);
    }
    if (!tags.pictures.empty()) {
        RenderedValues &values = rendered.emplace_back();
        values.name = utf16(latin1(kAsfPictureAttribute));
        values.label = QStringLiteral("pictures");
        bool textCut = false;
        for (const TagPicture &picture : tags.pictures) {
            checkStopEvery(steps);
            values.values << asfPicture(picture, &textCut);
        }
        notePictureCuts(tags, textCut, cuts);
        AsfGroup group;
        group.rendered = &values;
        group.type = 1;
        group.count = group.total = values.values.size();
        group.firstSize = group.valueSize(0);
        groups.push_back(group);
    }

    // The extended content description counts its attributes in 16 bits:
    // single values past that many go to the metadata library.
    qsizetype extendedRoom = kMaxObjectNames - (record.isEmpty() ? 0 : 1);
    for (AsfGroup &group : groups) {
        if (!group.single())
            continue;
        if (extendedRoom > 0)
            --extendedRoom;
        else
            group.toLibrary = true;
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
        } else if (group.count <= room) {
            room -= group.count;
        } else {
            QStringList &values = description[group.descriptionField];
            for (qsizetype k = 1; k < values.size(); ++k)
                described[group.descriptionField] += 2 + characterCount(values.at(k));
            values = QStringList{values.join(QStringLiteral("; "))};
            group.count = 0;
        }
    }
    // Every name needs a record of its own: past as many names as there is
    // room for, the last names go (pictures stay).
    std::stable_partition(shared.begin(), shared.end(), [](const AsfGroup *g) { return g->type == 1; });
    if (qsizetype(shared.size()) > room || namesLeftOut > 0) {
        qsizetype leftOut = namesLeftOut;
        for (std::size_t i = std::size_t(std::max<qsizetype>(room, 0)); i < shared.size(); ++i) {
            shared[i]->count = 0;
            ++leftOut;
        }
        if (qsizetype(shared.size()) > room)
            shared.resize(std::size_t(room));
        const qsizetype names = qsizetype(groups.size()) + namesLeftOut;
        cuts << QStringLiteral("tags (%1 names, %2 kept: a WMA file holds no more)").arg(grouped(names), grouped(names - leftOut));
    }
    shareLibraryRecords(shared, room, cuts);

    bool anyDescription = false;
    for (int i = 0; i < kAsfDescriptionFields; ++i) {
        QString value = description[i].value(0);
        if (value.size() > kMaxShortUnits) {
            qsizetype keep = kMaxShortUnits;
            if (value.at(keep - 1).isHighSurrogate())
                --keep;
            const qsizetype had = described[i];
            value.truncate(keep);
            cuts << QStringLiteral("%1 (%2 characters, %3 kept)")
                        .arg(latin1(asfDescriptionField(i).tagName), grouped(had), grouped(characterCount(value)));
        }
        description[i] = QStringList{value};
        anyDescription = anyDescription || !value.isEmpty();
    }
    if (anyDescription) {
        QByteArray body = openObject(kContentDescription);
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
        body += strings;
        closeObject(body);
        objects->contentDescription = std::move(body);
    }

    // The counts follow each object's head, filled in once known.
    QByteArray body = openObject(kExtendedContentDescription);
    putNumber(body, 0, 2);
    int extendedCount = 0;
    if (!record.isEmpty()) {
        // First of all, where a later run finds it after the fewest bytes.
        const QByteArray name = utf16(QLatin1String(kRecordAsfName));
        const QByteArray value = utf16(QString::fromLatin1(record));
        putNumber(body, quint64(name.size()), 2);
        body += name;
        putNumber(body, 0, 2);
        putNumber(body, quint64(value.size()), 2);
        body += value;
        ++extendedCount;
    }
    for (const AsfGroup &group : groups) {
        checkStopEvery(steps);
        if (!group.single())
            continue;
        const QByteArray name = group.name();
        putNumber(body, quint64(name.size()), 2);
        body += name;
        putNumber(body, group.type, 2);
        putNumber(body, quint64(group.valueSize(0)), 2);
        group.appendValue(body, 0);
        ++extendedCount;
    }
    if (extendedCount > 0) {
        putNumberAt(body, 24, quint64(extendedCount), 2);
        closeObject(body);
        objects->extendedContentDescription = std::move(body);
    }

    // ffmpeg stops reading the metadata library at its first value over
    // 65,535 bytes: lists with such values, pictures last of all, go last.
    std::vector<std::pair<std::pair<bool, quint16>, const AsfGroup *>> library;
    for (const AsfGroup &group : groups) {
        checkStopEvery(steps);
        if (!group.single() && group.count > 0)
            library.push_back({{group.large(), group.type}, &group});
    }
    std::stable_sort(library.begin(), library.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    // Its size, to state in the header before its values are rendered.
    qint64 size = 24 + 2;
    for (const auto &[order, group] : library) {
        const qsizetype nameSize = group->name().size();
        for (qsizetype k = 0; k < group->count; ++k) {
            checkStopEvery(steps);
            size += 12 + nameSize + group->valueSize(k);
            ++objects->records;
        }
        objects->library.push_back(group);
    }
    objects->librarySize = objects->records > 0 ? size : 0;
    return objects;
}

// The objects of an ASF header after its 30-byte head, each whole.
QList<QByteArray> splitObjects(const QByteArray &bytes)
{
    QList<QByteArray> objects;
    MemoryTagSource source(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    asf::ObjectWalker walker(quint64(bytes.size()));
    for (;;) {
        const char *const start = source.rest().data();
        asf::ObjectHead head;
        const WalkStep step = walker.next(source, head);
        if (step == WalkStep::End)
            return objects;
        if (step == WalkStep::Damaged || !source.skip(head.bodySize))
            fail(QStringLiteral("the output's header cannot be read"));
        objects << QByteArray(start, qsizetype(24 + head.bodySize));
    }
}

// A reader walks an Extended Stream Properties object in line, by the
// Stream Properties it carries rather than by the size it states (ffmpeg
// does, and so does the tag reader), so no tag placed after one can be
// counted on to be found. The converter writes none: a header with one is
// no output of it.
void refuseInLineObject(const QByteArray &object)
{
    if (object.startsWith(guidBytes(asf::kExtendedStreamProperties)))
        fail(QStringLiteral("the output's header cannot be read"));
}

// The header extension object with its metadata and metadata library
// objects left out and room for a library of librarySize bytes at its end:
// its sizes count the library, which is written right after it rather than
// copied into it.
QByteArray rewriteHeaderExtension(const QByteArray &object, qsizetype librarySize)
{
    // The head, the reserved fields and the size of the data after them.
    constexpr qsizetype kDataAt = 46;
    QByteArray extension = openObject(kHeaderExtension);
    extension += kHeaderExtensionReserved;
    putNumber(extension, 0, 4);
    if (!object.isEmpty()) {
        if (object.size() < kDataAt || numberAt(object, 42, 4) != quint64(object.size() - kDataAt))
            fail(QStringLiteral("the output's header cannot be read"));
        for (const QByteArray &inner : splitObjects(object.mid(kDataAt))) {
            refuseInLineObject(inner);
            if (!inner.startsWith(kMetadata) && !inner.startsWith(kMetadataLibrary))
                extension += inner;
        }
    }
    const quint64 data = quint64(extension.size() + librarySize - kDataAt);
    if (data > 0xFFFFFFFFu)
        fail(QStringLiteral("the tags are too large for a WMA file"));
    putNumberAt(extension, kDataAt - 4, data, 4);
    putNumberAt(extension, 16, quint64(extension.size() + librarySize), 8);
    return extension;
}

} // namespace

void writeAsf(TagSet &tags, CompletionRecord *record, QFile &output, QFile &temp, QStringList &cuts)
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
    // The Data Object (if anything) follows the header, as the converter
    // writes it: a reader that walks on to the Data Object (as ffmpeg does)
    // would take objects between the two for header objects, and find tags
    // there that this writer carries across as audio.
    const QByteArray next = output.read(16);
    if ((!next.isEmpty() && next != guidBytes(asf::kData)) || !output.seek(qint64(headerSize)))
        fail(QStringLiteral("the output's header cannot be read"));

    // The audio part, all after the Header Object, goes across as it is.
    if (record)
        record->audioSize = fileSize - qint64(headerSize);
    const std::unique_ptr<AsfTagObjects> tagObjects = renderAsfTags(tags, record ? record->text() : QByteArray(), cuts);
    checkStop();
    QList<QByteArray> objects;
    qsizetype descriptionAt = -1;
    qsizetype extensionAt = -1;
    qsizetype propertiesAt = -1;
    for (const QByteArray &object : splitObjects(rest)) {
        // A reader stops at the first Data Object, as ffmpeg does: one
        // inside the header would hide the tags written after it.
        if (object.startsWith(guidBytes(asf::kData)))
            fail(QStringLiteral("the output's header cannot be read"));
        refuseInLineObject(object);
        if (object.startsWith(kContentDescription) || object.startsWith(kExtendedContentDescription)) {
            if (descriptionAt < 0)
                descriptionAt = objects.size();
            continue;
        }
        if (object.startsWith(kHeaderExtension)) {
            // The first header extension gets the metadata library; any
            // further one (a file should have only one) loses its metadata
            // objects like the first, so every value is written once.
            objects << rewriteHeaderExtension(object, extensionAt < 0 ? tagObjects->librarySize : 0);
            if (extensionAt < 0)
                extensionAt = objects.size() - 1;
            continue;
        }
        if (object.startsWith(guidBytes(asf::kFileProperties)))
            propertiesAt = objects.size();
        objects << object;
    }
    if (extensionAt < 0) {
        extensionAt = propertiesAt + 1;
        objects.insert(extensionAt, rewriteHeaderExtension(QByteArray(), tagObjects->librarySize));
        if (descriptionAt >= extensionAt)
            ++descriptionAt;
    }
    // The description objects stay where they were, else follow the header
    // extension: a reader that keeps the last of several values (ffmpeg)
    // then keeps the first of a content description field's.
    if (descriptionAt < 0)
        descriptionAt = extensionAt + 1;
    for (QByteArray *object : {&tagObjects->extendedContentDescription, &tagObjects->contentDescription}) {
        if (!object->isEmpty())
            objects.insert(descriptionAt, std::exchange(*object, QByteArray()));
    }
    // The first header extension's library ends it: written right after it.
    const QByteArray *const extension = &*std::find_if(objects.begin(), objects.end(), [](const QByteArray &object) {
        return object.startsWith(kHeaderExtension);
    });

    const qint64 newHeaderSize = 30 + tagObjects->librarySize
                                 + std::accumulate(objects.begin(), objects.end(), qint64(0),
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
    QByteArray header = guidBytes(asf::kHeader);
    putNumber(header, quint64(newHeaderSize), 8);
    putNumber(header, quint64(objects.size()), 4);
    header += head.mid(28, 2);
    // Each object goes out on its own, and then goes: the header is never
    // held twice.
    const auto write = [&temp](const QByteArray &bytes) {
        checkStop();
        if (!writeFully(temp, bytes.constData(), bytes.size()))
            fail(QStringLiteral("the tags cannot be written: %1").arg(temp.errorString()));
    };
    write(header);
    for (QByteArray &object : objects) {
        write(std::exchange(object, QByteArray()));
        if (&object == extension)
            tagObjects->writeLibrary(write);
    }
    copyRest(output, temp);
    if (record)
        expectAudioPart(temp, newHeaderSize, *record);
}

} // namespace tagwrite
