#include "completionrecord.h"

#include "container.h"
#include "pathrules.h"
#include "walkers.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

namespace {

// FNV-1a: the same bytes give the same key on every run and platform.
std::uint64_t fnv1a(const QByteArray &bytes)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : bytes) {
        hash ^= std::uint8_t(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

// An open output read front to back within one budget of bytes read;
// passing over bytes seeks and costs nothing of it. A read beyond the budget
// comes back short, which ends any walk.
class BoundedSource final : public TagSource
{
public:
    explicit BoundedSource(QIODevice &device) : m_device(device) {}
    std::size_t read(char *data, std::size_t size) override
    {
        const std::size_t allowed = std::size_t(std::min<std::uint64_t>(size, m_budget));
        if (allowed == 0)
            return 0;
        const qint64 n = m_device.read(data, qint64(allowed));
        if (n <= 0)
            return 0;
        m_budget -= std::uint64_t(n);
        return std::size_t(n);
    }
    bool skip(std::uint64_t size) override
    {
        const qint64 at = m_device.pos();
        const qint64 end = m_device.size();
        if (at < 0 || end < at || size > std::uint64_t(end - at))
            return false;
        return m_device.seek(at + qint64(size));
    }
    // Where the next read begins.
    std::uint64_t position() const { return std::uint64_t(std::max<qint64>(m_device.pos(), 0)); }

private:
    QIODevice &m_device;
    std::uint64_t m_budget = kRecordSearchBytes;
};

std::optional<CompletionRecord> parseValue(std::string_view value)
{
    return CompletionRecord::parse(QByteArray(value.data(), qsizetype(value.size())));
}

bool isRecordWidth(std::uint64_t size)
{
    return size == std::uint64_t(kCompletionRecordSize) || size == std::uint64_t(kCompletionRecordV1Size);
}

// --- ASF ---------------------------------------------------------------------

// name as the UTF-16LE bytes of an attribute name with its terminating zero.
std::string asfName(std::string_view name)
{
    std::string out;
    for (const char c : name) {
        out += c;
        out += '\0';
    }
    out.append(2, '\0');
    return out;
}

// The extended content description's attributes, one by one, within body
// bytes: the record is the one named Tonkari/Source that holds a string of
// a record's width. Whatever is not read of the body is passed over, so the
// walk goes on after it.
std::optional<CompletionRecord> asfDescriptionRecord(BoundedSource &source, std::uint64_t body)
{
    static const std::string wanted = asfName(kRecordAsfName);
    std::optional<CompletionRecord> record;
    const auto take = [&](char *data, std::uint64_t size) {
        if (size > body || !source.readExactly(data, std::size_t(size)))
            return false;
        body -= size;
        return true;
    };
    const auto pass = [&](std::uint64_t size) {
        if (size > body || !source.skip(size))
            return false;
        body -= size;
        return true;
    };
    char number[2];
    if (!take(number, 2))
        return std::nullopt;
    const std::uint64_t count = littleEndian(number, 2);
    for (std::uint64_t i = 0; i < count && !record; ++i) {
        if (!take(number, 2))
            return std::nullopt;
        const std::uint64_t nameSize = littleEndian(number, 2);
        bool named = false;
        if (nameSize == wanted.size() || nameSize + 2 == wanted.size()) {
            std::string name(std::size_t(nameSize), '\0');
            if (!take(name.data(), nameSize))
                return std::nullopt;
            named = std::string_view(wanted).substr(0, std::size_t(nameSize)) == name;
        } else if (!pass(nameSize)) {
            return std::nullopt;
        }
        char typeAndSize[4];
        if (!take(typeAndSize, 4))
            return std::nullopt;
        const std::uint64_t type = littleEndian(typeAndSize, 2);
        const std::uint64_t valueSize = littleEndian(typeAndSize + 2, 2);
        // A string, of a record's width, with or without its terminating
        // zero.
        const std::uint64_t units = valueSize / 2;
        if (named && type == 0 && valueSize % 2 == 0
            && (isRecordWidth(units) || (units > 0 && isRecordWidth(units - 1)))) {
            std::string value(std::size_t(valueSize), '\0');
            if (!take(value.data(), valueSize))
                return std::nullopt;
            std::string text;
            bool plain = true;
            for (std::size_t u = 0; u + 1 < value.size(); u += 2) {
                plain = plain && value[u + 1] == 0 && std::uint8_t(value[u]) < 0x80;
                text += value[u];
            }
            // The terminating zero, where there is one.
            if (!isRecordWidth(text.size()) && text.back() == '\0')
                text.pop_back();
            if (plain && isRecordWidth(text.size()) && text.find('\0') == std::string::npos)
                record = parseValue(text);
        } else if (!pass(valueSize)) {
            return std::nullopt;
        }
    }
    if (record)
        return record;
    // The walk goes on after this object.
    if (!pass(body))
        return std::nullopt;
    return std::nullopt;
}

std::optional<FoundRecord> asfRecord(BoundedSource &source, std::uint64_t fileSize)
{
    asf::Header header;
    if (asf::readHeader(source, header) != WalkStep::Found)
        return std::nullopt;
    asf::ObjectWalker walker(header.size - 30);
    for (std::uint64_t step = 0; step < kRecordSearchSteps; ++step) {
        asf::ObjectHead head;
        if (walker.next(source, head) != WalkStep::Found)
            return std::nullopt;
        if (head.id != asf::kExtendedContentDescription) {
            if (!source.skip(head.bodySize))
                return std::nullopt;
            continue;
        }
        if (auto record = asfDescriptionRecord(source, head.bodySize)) {
            FoundRecord found{*record, std::nullopt, fileSize};
            if (header.size <= fileSize)
                found.audioSize = fileSize - header.size;
            return found;
        }
    }
    return std::nullopt;
}

// --- Ogg ---------------------------------------------------------------------

// A Vorbis comment list read as it comes, a piece at a time, holding no more
// than one field of a record's width: the record is the field named
// TONKARI_SOURCE (in any case) whose value has a record's width.
class CommentList
{
public:
    void feed(std::string_view bytes)
    {
        while (!bytes.empty() && m_state != State::Done) {
            if (m_state == State::Skip || m_state == State::Field) {
                const std::size_t n = std::size_t(std::min<std::uint64_t>(m_left, bytes.size()));
                if (m_state == State::Field && m_keep)
                    m_field.append(bytes.substr(0, n));
                bytes.remove_prefix(n);
                m_left -= n;
                if (m_left == 0)
                    endPart();
                continue;
            }
            m_number += bytes.front();
            bytes.remove_prefix(1);
            if (m_number.size() == 4)
                endNumber(littleEndian(m_number.data(), 4));
        }
    }
    const std::optional<CompletionRecord> &record() const { return m_record; }
    bool done() const { return m_state == State::Done; }

private:
    enum class State { VendorSize, Skip, Count, FieldSize, Field, Done };

    void endNumber(std::uint64_t value)
    {
        m_number.clear();
        switch (m_state) {
        case State::VendorSize:
            m_left = value;
            m_state = value > 0 ? State::Skip : State::Count;
            break;
        case State::Count:
            m_fields = value;
            m_state = value > 0 ? State::FieldSize : State::Done;
            break;
        case State::FieldSize:
            m_left = value;
            m_keep = value >= kName.size() && isRecordWidth(value - kName.size());
            m_field.clear();
            m_state = value > 0 ? State::Field : State::FieldSize;
            if (value == 0)
                endField();
            break;
        default:
            break;
        }
    }
    void endPart()
    {
        if (m_state == State::Skip) {
            m_state = State::Count;
            return;
        }
        endField();
    }
    void endField()
    {
        if (m_keep && !m_record) {
            const std::string_view name = std::string_view(m_field).substr(0, kName.size());
            const bool named = std::equal(name.begin(), name.end(), kName.begin(), kName.end(), [](char a, char b) {
                return (a >= 'a' && a <= 'z' ? char(a - 32) : a) == b;
            });
            if (named)
                m_record = parseValue(std::string_view(m_field).substr(kName.size()));
        }
        m_keep = false;
        m_state = --m_fields > 0 && !m_record ? State::FieldSize : State::Done;
    }

    static constexpr std::string_view kName = "TONKARI_SOURCE=";
    State m_state = State::VendorSize;
    std::string m_number;
    std::uint64_t m_left = 0;
    std::uint64_t m_fields = 0;
    bool m_keep = false;
    std::string m_field;
    std::optional<CompletionRecord> m_record;
};

// One header packet after the first, as its bytes come: told by its start
// whether it is the comment packet of the stream's codec, and if so its
// comment list read.
class HeaderPacket
{
public:
    HeaderPacket(ogg::Codec codec, std::uint64_t index) : m_codec(codec), m_index(index) {}
    void feed(std::string_view bytes)
    {
        if (!m_prefixDone) {
            const std::size_t want = prefixSize();
            const std::size_t n = std::min(want - m_prefix.size(), bytes.size());
            m_prefix.append(bytes.substr(0, n));
            bytes.remove_prefix(n);
            if (m_prefix.size() < want)
                return;
            m_prefixDone = true;
            m_isComment = tellComment();
        }
        if (m_isComment)
            m_list.feed(bytes);
    }
    // Whether the packet's start told it to be the comment packet.
    bool isComment() const { return m_prefixDone && m_isComment; }
    const std::optional<CompletionRecord> &record() const { return m_list.record(); }

private:
    bool tellComment() const
    {
        switch (m_codec) {
        case ogg::Codec::Vorbis:
            return m_prefix == std::string_view("\x03vorbis", 7);
        case ogg::Codec::Opus:
            return m_prefix == "OpusTags";
        case ogg::Codec::Speex:
            return m_index == 1;
        case ogg::Codec::Flac:
            // A metadata block of type VORBIS_COMMENT.
            return (std::uint8_t(m_prefix[0]) & 0x7F) == 4;
        case ogg::Codec::Other:
            break;
        }
        return false;
    }
    std::size_t prefixSize() const { return ogg::commentPrefixSize(m_codec); }

    ogg::Codec m_codec;
    std::uint64_t m_index;
    std::string m_prefix;
    bool m_prefixDone = false;
    bool m_isComment = false;
    CommentList m_list;
};

std::optional<FoundRecord> oggRecord(BoundedSource &source, std::uint64_t fileSize)
{
    ogg::PageHead page;
    if (ogg::nextPage(source, page) != WalkStep::Found || !page.beginsStream())
        return std::nullopt;
    std::string body(std::size_t(page.bodySize), '\0');
    if (!source.readExactly(body.data(), body.size()))
        return std::nullopt;
    const ogg::StreamInfo info = ogg::identify(body);
    if (info.codec == ogg::Codec::Other || info.headerPackets < 2)
        return std::nullopt;
    const std::uint32_t serial = page.serial;
    const std::uint64_t headerPackets = std::uint64_t(info.headerPackets);
    std::optional<CompletionRecord> record;
    // A record read before the header's end is ours even where the file is
    // cut inside the header: its audio part is then not whole.
    const auto cut = [&]() -> std::optional<FoundRecord> {
        if (record)
            return FoundRecord{*record, std::nullopt, fileSize};
        return std::nullopt;
    };
    // The packet whose bytes come next (the first, packet 0, is the one
    // identify() read), and the reading of the one after the first.
    std::uint64_t packet = 0;
    std::optional<HeaderPacket> current;
    for (std::uint64_t step = 0;; ++step) {
        // The packets of this page, segment by segment.
        std::size_t at = 0;
        for (const char lace : page.lacing) {
            const std::size_t size = std::uint8_t(lace);
            if (current && !record && at < body.size()) {
                current->feed(std::string_view(body).substr(at, std::min(size, body.size() - at)));
                record = current->record();
            }
            at += size;
            if (size == 255)
                continue;
            // A packet ends here.
            // The comment packet read whole without a record: no record
            // stands in this stream.
            if (current && !record && current->isComment())
                return std::nullopt;
            ++packet;
            if (packet < headerPackets && !record)
                current.emplace(info.codec, packet);
            else
                current.reset();
        }
        if (packet >= headerPackets) {
            if (!record)
                return std::nullopt;
            const std::uint64_t end = source.position();
            return FoundRecord{*record, end <= fileSize ? std::optional(fileSize - end) : std::nullopt, fileSize};
        }
        if (step + 1 >= kRecordSearchSteps || ogg::nextPage(source, page) != WalkStep::Found
            || page.serial != serial)
            return cut();
        // Bodies are read only until the record is; after it, passed over.
        if (!record) {
            body.resize(std::size_t(page.bodySize));
            if (!source.readExactly(body.data(), body.size()))
                return std::nullopt;
        } else {
            body.clear();
            if (!source.skip(page.bodySize))
                return cut();
        }
    }
}

} // namespace

std::optional<CompletionRecord> CompletionRecord::ofInput(const QString &path, const QByteArray &settings,
                                                          const QByteArray &place)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return std::nullopt;
    CompletionRecord record;
    record.nameKey = fnv1a(fileNamePart(path).toUtf8());
    record.wholePathKey = wholePathKeyOf(path);
    record.pathKey = place.isEmpty() ? *record.wholePathKey : fnv1a(place);
    record.settingsKey = fnv1a(settings);
    record.inputSize = info.size();
    record.inputModified = info.fileTime(QFileDevice::FileModificationTime).toMSecsSinceEpoch();
    return record;
}

std::uint64_t CompletionRecord::keyOf(const QByteArray &bytes)
{
    return fnv1a(bytes);
}

std::uint64_t CompletionRecord::wholePathKeyOf(const QString &path)
{
    return fnv1a(QDir::cleanPath(QFileInfo(path).absoluteFilePath()).toUtf8());
}

QByteArray CompletionRecord::text() const
{
    char buffer[kCompletionRecordSize + 1];
    std::snprintf(buffer, sizeof buffer,
                  "tonkari/2 name=%016llx path=%016llx set=%016llx size=%016llx mtime=%016llx audio=%016llx",
                  static_cast<unsigned long long>(nameKey), static_cast<unsigned long long>(pathKey.value_or(0)),
                  static_cast<unsigned long long>(settingsKey.value_or(0)),
                  static_cast<unsigned long long>(inputSize), static_cast<unsigned long long>(inputModified),
                  static_cast<unsigned long long>(audioSize));
    return QByteArray(buffer, kCompletionRecordSize);
}

std::optional<CompletionRecord> CompletionRecord::parse(const QByteArray &text)
{
    // Each field: its label at a fixed place, then 16 hexadecimal digits.
    qsizetype at = 0;
    const auto field = [&text, &at](const char *label, std::uint64_t &value) {
        const qsizetype labelSize = qsizetype(qstrlen(label));
        if (text.mid(at, labelSize) != QByteArray(label, labelSize))
            return false;
        const QByteArray digits = text.mid(at + labelSize, 16);
        at += labelSize + 16;
        if (digits.size() != 16 || !std::all_of(digits.begin(), digits.end(), [](char c) {
                return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
            }))
            return false;
        bool ok = false;
        value = digits.toULongLong(&ok, 16);
        return ok;
    };
    CompletionRecord record;
    std::uint64_t name, path, settings, size, modified, audio;
    if (text.size() == kCompletionRecordSize) {
        if (!field("tonkari/2 name=", name) || !field(" path=", path) || !field(" set=", settings)
            || !field(" size=", size) || !field(" mtime=", modified) || !field(" audio=", audio))
            return std::nullopt;
        record.pathKey = path;
        record.settingsKey = settings;
    } else if (text.size() == kCompletionRecordV1Size) {
        if (!field("tonkari/1 name=", name) || !field(" size=", size) || !field(" mtime=", modified)
            || !field(" out=", audio))
            return std::nullopt;
        record.version = 1;
    } else {
        return std::nullopt;
    }
    record.nameKey = name;
    record.inputSize = std::int64_t(size);
    record.inputModified = std::int64_t(modified);
    record.audioSize = std::int64_t(audio);
    return record;
}

std::optional<FoundRecord> readCompletionRecord(QIODevice &file)
{
    if (!file.isOpen() || file.isSequential() || !file.seek(0))
        return std::nullopt;
    const qint64 size = file.size();
    if (size < 0)
        return std::nullopt;
    BoundedSource source(file);
    switch (containerOf(file)) {
    case Container::Asf:
        return asfRecord(source, std::uint64_t(size));
    case Container::Ogg:
        return oggRecord(source, std::uint64_t(size));
    case Container::Other:
        break;
    }
    return std::nullopt;
}

RecordMatch matchRecord(const std::optional<FoundRecord> &found, const CompletionRecord &input)
{
    if (!found)
        return RecordMatch::NotOurs;
    const CompletionRecord &record = found->record;
    // Whole: the audio part measures what the record says; a record of
    // version 1 gave the whole output's size.
    const bool whole = record.version == 1
                           ? std::uint64_t(record.audioSize) == found->fileSize
                           : found->audioSize && *found->audioSize == std::uint64_t(record.audioSize);
    const bool sameSettings = !record.settingsKey || record.settingsKey == input.settingsKey;
    if (record.sameInputState(input) && sameSettings && whole)
        return RecordMatch::UpToDate;
    if (record.pathKey && (record.pathKey == input.pathKey || record.pathKey == input.wholePathKey))
        return RecordMatch::SameInputChanged;
    return RecordMatch::OtherInput;
}

bool isRecordName(std::string_view name)
{
    const QString text = QString::fromUtf8(name.data(), qsizetype(name.size()));
    return text.compare(QLatin1String(kRecordAsfName), Qt::CaseInsensitive) == 0
           || text.compare(QLatin1String(kRecordOggName), Qt::CaseInsensitive) == 0;
}
