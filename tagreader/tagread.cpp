#include "tagread.h"

#include "tagnames.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

const char *const kDamaged = "the input's tags are damaged";
const std::string kTooLarge = std::string("the input's tags take more than ") + kTagSetLimitText;

// Ends a read with its reason.
struct Stop {
    std::string reason;
};

[[noreturn]] void damaged()
{
    throw Stop{kDamaged};
}

// The bytes kept so far, as they will count in the serialised TagSet.
class Budget
{
public:
    void take(std::uint64_t size)
    {
        if (size > kTagSetLimit - m_used)
            throw Stop{kTooLarge};
        m_used += std::size_t(size);
    }

private:
    std::size_t m_used = 64; // the serialised form's own frame
};

// A buffered front-to-back reader; the end of the file where bytes are
// needed is damage.
class Input
{
public:
    explicit Input(TagSource &source) : m_source(source) {}

    void read(char *data, std::size_t size)
    {
        while (size > 0) {
            if (m_pos == m_end && !fill())
                damaged();
            const std::size_t n = std::min(size, m_end - m_pos);
            std::copy_n(m_buffer.data() + m_pos, n, data);
            m_pos += n;
            data += n;
            size -= n;
        }
    }

    std::string bytes(std::uint64_t size)
    {
        std::string out;
        // Large reads grow as the bytes really come, so a length that
        // promises more than the file holds costs nothing.
        while (size > 0) {
            const std::size_t chunk = std::size_t(std::min<std::uint64_t>(size, 1 << 20));
            const std::size_t old = out.size();
            out.resize(old + chunk);
            read(out.data() + old, chunk);
            size -= chunk;
        }
        return out;
    }

    // Up to size bytes ahead, without consuming them; fewer only at the end.
    std::string_view peek(std::size_t size)
    {
        if (m_end - m_pos < size) {
            std::copy(m_buffer.begin() + std::ptrdiff_t(m_pos), m_buffer.begin() + std::ptrdiff_t(m_end), m_buffer.begin());
            m_end -= m_pos;
            m_pos = 0;
            while (m_end < size) {
                const std::size_t n = m_source.read(m_buffer.data() + m_end, m_buffer.size() - m_end);
                if (n == 0)
                    break;
                m_end += n;
            }
        }
        return std::string_view(m_buffer.data() + m_pos, std::min(size, m_end - m_pos));
    }

    // Tries to read size bytes; false, with nothing consumed, at a clean end
    // of the file before the first of them.
    bool readOrEnd(char *data, std::size_t size)
    {
        if (m_pos == m_end && !fill())
            return false;
        read(data, size);
        return true;
    }

    std::uint64_t number(int size)
    {
        std::array<unsigned char, 8> raw{};
        read(reinterpret_cast<char *>(raw.data()), std::size_t(size));
        std::uint64_t value = 0;
        for (int i = size - 1; i >= 0; --i)
            value = (value << 8) | raw[std::size_t(i)];
        return value;
    }
    std::uint16_t u16() { return std::uint16_t(number(2)); }
    std::uint32_t u32() { return std::uint32_t(number(4)); }
    std::uint64_t u64() { return number(8); }

    void skip(std::uint64_t size)
    {
        const std::size_t buffered = std::size_t(std::min<std::uint64_t>(size, m_end - m_pos));
        m_pos += buffered;
        size -= buffered;
        if (size > 0 && !m_source.skip(size))
            damaged();
    }

private:
    bool fill()
    {
        m_pos = 0;
        m_end = m_source.read(m_buffer.data(), m_buffer.size());
        return m_end > 0;
    }

    TagSource &m_source;
    std::array<char, 64 * 1024> m_buffer;
    std::size_t m_pos = 0;
    std::size_t m_end = 0;
};

// --- Text -------------------------------------------------------------------

void appendUtf8(std::string &out, std::uint32_t c)
{
    if (c < 0x80) {
        out.push_back(char(c));
    } else if (c < 0x800) {
        out.push_back(char(0xC0 | (c >> 6)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(char(0xE0 | (c >> 12)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (c >> 18)));
        out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    }
}

constexpr std::uint32_t kReplacement = 0xFFFD;

// UTF-16LE as UTF-8, without the terminating zeros ASF strings carry; a
// lone surrogate or an odd last byte becomes U+FFFD.
std::string fromUtf16(std::string_view bytes)
{
    std::size_t units = bytes.size() / 2;
    const auto unit = [&](std::size_t i) {
        return std::uint32_t(std::uint8_t(bytes[2 * i])) | (std::uint32_t(std::uint8_t(bytes[2 * i + 1])) << 8);
    };
    while (units > 0 && unit(units - 1) == 0)
        --units;
    std::string out;
    out.reserve(units * 3 / 2);
    for (std::size_t i = 0; i < units; ++i) {
        const std::uint32_t u = unit(i);
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) < 0xE000) {
            appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
            ++i;
        } else {
            appendUtf8(out, u >= 0xD800 && u < 0xE000 ? kReplacement : u);
        }
    }
    return out;
}

// bytes as valid UTF-8: each byte that starts no well-formed sequence becomes
// U+FFFD.
std::string validUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b = std::uint8_t(bytes[i]);
        int length = 0;
        std::uint32_t c = 0;
        if (b < 0x80) {
            out.push_back(char(b));
            ++i;
            continue;
        }
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
            c = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            c = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            c = b & 0x07;
        }
        bool ok = length > 0 && i + std::size_t(length) <= bytes.size();
        for (int k = 1; ok && k < length; ++k) {
            const auto next = std::uint8_t(bytes[i + std::size_t(k)]);
            ok = (next & 0xC0) == 0x80;
            c = (c << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and what lies past U+10FFFF are no
        // characters.
        static const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        ok = ok && c >= smallest[length] && c <= 0x10FFFF && !(c >= 0xD800 && c < 0xE000);
        if (ok) {
            out.append(bytes.substr(i, std::size_t(length)));
            i += std::size_t(length);
        } else {
            appendUtf8(out, kReplacement);
            ++i;
        }
    }
    return out;
}

std::string base64Decode(std::string_view text, bool *ok)
{
    static const std::array<int, 256> table = [] {
        std::array<int, 256> t{};
        t.fill(-1);
        const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i)
            t[std::uint8_t(alphabet[i])] = i;
        return t;
    }();
    *ok = false;
    if (text.size() % 4 != 0)
        return {};
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + std::size_t(k)];
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++padding;
                continue;
            }
            if (padding > 0 || (v[k] = table[std::uint8_t(c)]) < 0)
                return {};
        }
        const std::uint32_t group = (std::uint32_t(v[0]) << 18) | (std::uint32_t(v[1]) << 12)
                                    | (std::uint32_t(v[2]) << 6) | std::uint32_t(v[3]);
        out.push_back(char(group >> 16));
        if (padding < 2)
            out.push_back(char((group >> 8) & 0xFF));
        if (padding < 1)
            out.push_back(char(group & 0xFF));
    }
    *ok = true;
    return out;
}

// The image type of data, read from its first bytes; empty when unknown.
std::string sniffImageType(std::string_view data)
{
    const auto startsWith = [data](std::string_view head) { return data.substr(0, head.size()) == head; };
    if (startsWith("\xFF\xD8\xFF"))
        return "image/jpeg";
    if (startsWith(std::string_view("\x89PNG\r\n\x1A\n", 8)))
        return "image/png";
    if (startsWith("GIF8"))
        return "image/gif";
    if (startsWith("RIFF") && data.substr(8, 4) == "WEBP")
        return "image/webp";
    if (startsWith("BM"))
        return "image/bmp";
    return {};
}

// A picture type both families know, else Other.
std::uint32_t knownPictureType(std::uint32_t type)
{
    return type <= 20 ? type : 0;
}

// Fields gathered by name, each name's values in the order found.
class FieldCollector
{
public:
    explicit FieldCollector(Budget &budget) : m_budget(budget) {}

    void add(const std::string &name, std::string value)
    {
        if (value.empty())
            return;
        auto it = m_fields.find(name);
        if (it == m_fields.end()) {
            m_budget.take(8 + name.size());
            it = m_fields.emplace(name, std::vector<std::string>()).first;
        }
        m_budget.take(4 + value.size());
        it->second.push_back(std::move(value));
    }

    void erase(const std::string &name) { m_fields.erase(name); }
    const std::vector<std::string> *find(const std::string &name) const
    {
        const auto it = m_fields.find(name);
        return it == m_fields.end() ? nullptr : &it->second;
    }

    std::vector<TagField> take()
    {
        std::vector<TagField> fields;
        for (auto &[name, values] : m_fields)
            fields.push_back({name, std::move(values)});
        return fields;
    }

private:
    Budget &m_budget;
    std::map<std::string, std::vector<std::string>> m_fields;
};

// --- ASF --------------------------------------------------------------------

using Guid = std::array<char, 16>;

Guid guid(const char (&text)[17])
{
    Guid g;
    std::copy_n(text, 16, g.begin());
    return g;
}

const Guid kAsfHeader = guid("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C");
const Guid kContentDescription = guid("\x33\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C");
const Guid kExtendedContentDescription = guid("\x40\xA4\xD0\xD2\x07\xE3\xD2\x11\x97\xF0\x00\xA0\xC9\x5E\xA8\x50");
const Guid kHeaderExtension = guid("\xB5\x03\xBF\x5F\x2E\xA9\xCF\x11\x8E\xE3\x00\xC0\x0C\x20\x53\x65");
const Guid kMetadata = guid("\xEA\xCB\xF8\xC5\xAF\x5B\x77\x48\x84\x67\xAA\x8C\x44\xFA\x4C\xCA");
const Guid kMetadataLibrary = guid("\x94\x1C\x23\x44\x98\x94\xD1\x49\xA1\x41\x1D\x13\x4E\x45\x70\x54");
const Guid kStreamProperties = guid("\x91\x07\xDC\xB7\xB7\xA9\xCF\x11\x8E\xE6\x00\xC0\x0C\x20\x53\x65");
const Guid kAudioMedia = guid("\x40\x9E\x69\xF8\x4D\x5B\xCF\x11\xA8\xFD\x00\x80\x5F\x5C\x44\x2B");
const Guid kDataObject = guid("\x36\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C");

enum AsfType : std::uint16_t { Unicode = 0, Bytes = 1, Bool = 2, DWord = 3, QWord = 4, Word = 5, GuidType = 6 };

// Title, Author, Copyright and Description: attributes that hold further
// values of the content description's fields.
// Matched without case, as the other names are: ffmpeg writes "title".
bool isFurtherValueName(const std::string &name)
{
    const std::string unified = tagNameOfAsfAttribute(name);
    return unified == "TITLE" || unified == "ARTIST" || unified == "COPYRIGHT" || unified == "COMMENT";
}

struct AsfValue {
    std::string name; // unified
    std::string text;
    std::optional<TagPicture> picture;
    // From a Title, Author, Copyright or Description attribute.
    bool furtherValue = false;
};

// A WM/Picture value: type, data length, MIME type and description (UTF-16,
// each ending in a zero unit), then the data, which ends the value.
std::optional<TagPicture> parseAsfPicture(std::string_view bytes)
{
    if (bytes.size() < 9)
        return std::nullopt;
    TagPicture picture;
    picture.type = knownPictureType(std::uint8_t(bytes[0]));
    std::uint32_t dataSize = 0;
    for (int i = 0; i < 4; ++i)
        dataSize |= std::uint32_t(std::uint8_t(bytes[std::size_t(1 + i)])) << (8 * i);
    std::size_t pos = 5;
    const auto text = [&](std::string &out) {
        for (std::size_t end = pos; end + 1 < bytes.size(); end += 2) {
            if (bytes[end] == 0 && bytes[end + 1] == 0) {
                out = fromUtf16(bytes.substr(pos, end - pos));
                pos = end + 2;
                return true;
            }
        }
        return false;
    };
    if (!text(picture.mimeType) || !text(picture.description) || bytes.size() - pos != dataSize)
        return std::nullopt;
    picture.data = std::string(bytes.substr(pos));
    return picture;
}

class AsfReader
{
public:
    AsfReader(Input &in, Budget &budget) : m_in(in), m_budget(budget) {}

    TagSet read()
    {
        m_in.skip(16); // the header's GUID, already seen
        const std::uint64_t headerSize = m_in.u64();
        const std::uint32_t objectCount = m_in.u32();
        m_in.skip(2);
        if (headerSize < 30)
            damaged();
        std::uint64_t remaining = headerSize - 30;
        for (std::uint32_t i = 0; i < objectCount && remaining > 0; ++i) {
            const auto [id, bodySize] = objectHead(remaining);
            if (id == kContentDescription)
                readContentDescription(bodySize);
            else if (id == kStreamProperties)
                readStreamProperties(bodySize);
            else if (id == kExtendedContentDescription)
                readAttributes(bodySize, 0, m_extended);
            else if (id == kHeaderExtension)
                readHeaderExtension(bodySize);
            else
                m_in.skip(bodySize);
        }
        readDataHead(remaining);
        return collect();
    }

private:
    // The GUID and body size of the next object, which must fit in remaining;
    // remaining then excludes it.
    std::pair<Guid, std::uint64_t> objectHead(std::uint64_t &remaining)
    {
        if (remaining < 24)
            damaged();
        Guid id;
        m_in.read(id.data(), id.size());
        const std::uint64_t size = m_in.u64();
        if (size < 24 || size > remaining)
            damaged();
        remaining -= size;
        return {id, size - 24};
    }

    // An audio stream marked encrypted (the stream properties' Encrypted
    // Content flag, bit 15 of its flags) is DRM-protected: decoded without
    // its licence it is noise. A content encryption object alone (a file
    // once licensed, or its header left by a tool) says nothing of the audio,
    // which then decodes as any.
    void readStreamProperties(std::uint64_t bodySize)
    {
        if (bodySize < 50) {
            m_in.skip(bodySize);
            return;
        }
        Guid type;
        m_in.read(type.data(), type.size());
        m_in.skip(32);
        const std::uint16_t flags = m_in.u16();
        m_in.skip(bodySize - 50);
        if (type == kAudioMedia && (flags & 0x8000))
            m_protected = true;
    }

    // The data object that follows the header: no audio when it is missing
    // or holds no packet. Whatever stands there is no tag, so an end of
    // the file or something else there is no damage.
    void readDataHead(std::uint64_t headerLeft)
    {
        if (headerLeft > 0)
            return;
        const std::string_view head = m_in.peek(50);
        if (head.size() == 0) {
            m_noAudio = true;
            return;
        }
        if (head.size() < 50 || !std::equal(kDataObject.begin(), kDataObject.end(), head.begin()))
            return;
        std::uint64_t size = 0;
        std::uint64_t packets = 0;
        for (int i = 7; i >= 0; --i) {
            size = (size << 8) | std::uint8_t(head[std::size_t(16 + i)]);
            packets = (packets << 8) | std::uint8_t(head[std::size_t(40 + i)]);
        }
        // A file written as a broadcast may give 0 for its size and packet
        // count; then only bytes after the head say that packets follow.
        if (size == 0 || packets == 0)
            m_noAudio = m_in.peek(51).size() <= 50;
        else
            m_noAudio = size <= 50;
    }

    void readContentDescription(std::uint64_t bodySize)
    {
        if (bodySize < 10)
            damaged();
        std::uint64_t lengths[5];
        std::uint64_t total = 10;
        for (std::uint64_t &length : lengths)
            total += (length = m_in.u16());
        // A field longer than its 16-bit length can say shows as lengths that
        // do not add up to the object.
        if (total != bodySize)
            damaged();
        for (int i = 0; i < 5; ++i) {
            m_budget.take(lengths[i]);
            m_description[i] = fromUtf16(m_in.bytes(lengths[i]));
        }
    }

    void readHeaderExtension(std::uint64_t bodySize)
    {
        if (bodySize < 22)
            damaged();
        m_in.skip(18);
        std::uint64_t remaining = m_in.u32();
        if (remaining != bodySize - 22)
            damaged();
        while (remaining > 0) {
            const auto [id, size] = objectHead(remaining);
            if (id == kMetadata)
                readAttributes(size, 1, m_metadata);
            else if (id == kMetadataLibrary)
                readAttributes(size, 2, m_library);
            else
                m_in.skip(size);
        }
    }

    // The attributes of an extended content description (kind 0), metadata
    // (1) or metadata library (2) object.
    void readAttributes(std::uint64_t bodySize, int kind, std::vector<AsfValue> &into)
    {
        std::uint64_t remaining = bodySize;
        const auto need = [&remaining](std::uint64_t size) {
            if (size > remaining)
                damaged();
            remaining -= size;
        };
        need(2);
        const std::uint16_t count = m_in.u16();
        for (std::uint16_t i = 0; i < count; ++i) {
            std::uint64_t nameSize = 0;
            std::uint16_t type = 0;
            std::uint64_t valueSize = 0;
            std::string name;
            if (kind == 0) {
                need(2);
                nameSize = m_in.u16();
                need(nameSize + 4);
                name = fromUtf16(m_in.bytes(nameSize));
                type = m_in.u16();
                valueSize = m_in.u16();
            } else {
                need(12);
                m_in.skip(4); // language list index, stream number
                nameSize = m_in.u16();
                type = m_in.u16();
                valueSize = m_in.u32();
                need(nameSize);
                name = fromUtf16(m_in.bytes(nameSize));
            }
            // Any other type, or bytes left over, show a length that was
            // cut short when it was written.
            if (type > GuidType)
                damaged();
            need(valueSize);
            readValue(name, type, valueSize, into);
        }
        if (remaining != 0)
            damaged();
    }

    void readValue(const std::string &name, std::uint16_t type, std::uint64_t size, std::vector<AsfValue> &into)
    {
        if (name == "WM/Picture" && type == Bytes) {
            if (m_pictureCount >= kMaxPictures) {
                ++m_picturesLeftOut;
                m_in.skip(size);
                return;
            }
            ++m_pictureCount;
            m_budget.take(size);
            if (auto picture = parseAsfPicture(m_in.bytes(size))) {
                // Its texts may take more bytes in UTF-8 than in UTF-16.
                m_budget.take(16 + picture->mimeType.size() + picture->description.size());
                into.push_back({name, {}, std::move(picture)});
            }
            return;
        }
        const std::string unified = tagNameOfAsfAttribute(name);
        if (unified.empty()) {
            m_in.skip(size);
            return;
        }
        if (type == Bytes || (type == GuidType && size != 16)) {
            // Binary: no text to carry. Named once.
            m_in.skip(size);
            noteNotCarried(name, "binary values");
            return;
        }
        m_budget.take(type == GuidType ? 36 : size);
        const std::string raw = m_in.bytes(size);
        const bool further = isFurtherValueName(name);
        if (type == Unicode) {
            into.push_back({unified, fromUtf16(raw), {}, further});
            return;
        }
        if (type == GuidType) {
            into.push_back({unified, guidText(raw), {}, further});
            return;
        }
        // WORD, DWORD, QWORD and BOOL: a little-endian number of the size
        // the value has.
        std::uint64_t number = 0;
        for (std::size_t i = std::min<std::size_t>(raw.size(), 8); i > 0; --i)
            number = (number << 8) | std::uint8_t(raw[i - 1]);
        if (type == Bool)
            number = number != 0;
        into.push_back({unified, std::to_string(number), {}, further});
    }

    void noteNotCarried(const std::string &name, const char *reason)
    {
        if (std::any_of(m_notCarried.begin(), m_notCarried.end(), [&](const TagNote &n) { return n.name == name; }))
            return;
        m_budget.take(16 + name.size());
        m_notCarried.push_back({name, reason});
    }

    // A GUID as TagLib gives it: its 16 bytes in hex, in the order stored,
    // grouped 4-2-2-2-6.
    static std::string guidText(std::string_view raw)
    {
        static const char digits[] = "0123456789ABCDEF";
        std::string text;
        for (std::size_t i = 0; i < 16; ++i) {
            if (i == 4 || i == 6 || i == 8 || i == 10)
                text.push_back('-');
            text.push_back(digits[std::uint8_t(raw[i]) >> 4]);
            text.push_back(digits[std::uint8_t(raw[i]) & 15]);
        }
        return text;
    }

    TagSet collect()
    {
        TagSet tags;
        tags.family = TagFamily::Asf;
        tags.picturesLeftOut = m_picturesLeftOut;
        tags.notCarried = std::move(m_notCarried);
        tags.protectedAudio = m_protected;
        tags.noAudio = m_noAudio;
        FieldCollector fields(m_budget);
        static const char *const descriptionNames[] = {"TITLE", "ARTIST", "COPYRIGHT", "COMMENT"};
        std::map<std::string, std::string> mirrored;
        for (int i = 0; i < 4; ++i) {
            mirrored[descriptionNames[i]] = m_description[i];
            fields.add(descriptionNames[i], std::move(m_description[i]));
        }
        for (std::vector<AsfValue> *list : {&m_extended, &m_metadata, &m_library}) {
            for (AsfValue &value : *list) {
                if (value.picture) {
                    tags.pictures.push_back(std::move(*value.picture));
                    continue;
                }
                // ffmpeg writes each content description field again as an
                // attribute: the first such copy is no further value.
                if (value.furtherValue) {
                    std::string &copy = mirrored[value.name];
                    if (!copy.empty() && copy == value.text) {
                        copy.clear();
                        continue;
                    }
                    copy.clear();
                }
                fields.add(value.name, std::move(value.text));
            }
        }
        tags.fields = fields.take();
        return tags;
    }

    Input &m_in;
    Budget &m_budget;
    // Title, author, copyright, description, rating.
    std::string m_description[5];
    std::uint32_t m_pictureCount = 0;
    std::uint32_t m_picturesLeftOut = 0;
    std::vector<TagNote> m_notCarried;
    bool m_protected = false;
    bool m_noAudio = false;
    std::vector<AsfValue> m_extended;
    std::vector<AsfValue> m_metadata;
    std::vector<AsfValue> m_library;
};

// --- Ogg --------------------------------------------------------------------

enum class OggCodec { Other, Vorbis, Opus, Flac, Speex };

struct OggPage {
    std::uint8_t flags = 0;
    std::uint32_t serial = 0;
    std::string lacing;
    std::string body;
    bool beginsStream() const { return flags & 0x02; }
};

// The next page; false at the end of the file or where no page begins.
// Bodies of pages not kept are passed over.
bool readPage(Input &in, OggPage &page, const std::function<bool(std::uint32_t)> &keep)
{
    char head[27];
    if (!in.readOrEnd(head, 1))
        return false;
    in.read(head + 1, sizeof head - 1);
    if (std::string_view(head, 5) != std::string_view("OggS\0", 5))
        return false;
    page.flags = std::uint8_t(head[5]);
    page.serial = 0;
    for (int i = 0; i < 4; ++i)
        page.serial |= std::uint32_t(std::uint8_t(head[14 + i])) << (8 * i);
    page.lacing = in.bytes(std::uint8_t(head[26]));
    std::uint64_t bodySize = 0;
    for (const char lace : page.lacing)
        bodySize += std::uint8_t(lace);
    if (keep(page.serial)) {
        page.body = in.bytes(bodySize);
    } else {
        page.body.clear();
        in.skip(bodySize);
    }
    return true;
}

// The packets of one logical stream, put together from its pages' segments.
class PacketAssembler
{
public:
    // The largest packet taken: a comment header whose pictures, in base64,
    // make a TagSet of the limit, with room to spare.
    static constexpr std::size_t kLargest = kTagSetLimit / 3 * 4 + (1 << 20);

    // Adds a page; complete packets are appended to packets.
    void add(const OggPage &page, std::vector<std::string> &packets)
    {
        std::size_t pos = 0;
        for (const char lace : page.lacing) {
            const std::size_t size = std::uint8_t(lace);
            if (m_current.size() + size > kLargest)
                throw Stop{kTooLarge};
            m_current.append(page.body, pos, size);
            pos += size;
            if (size < 255)
                packets.push_back(std::exchange(m_current, std::string()));
        }
    }

private:
    std::string m_current;
};

struct OggStream {
    std::uint32_t serial = 0;
    OggCodec codec = OggCodec::Other;
    int channels = 0;
    OggPage firstPage;
};

// The codec and channel count from a stream's first packet.
std::pair<OggCodec, int> identify(std::string_view packet)
{
    const auto startsWith = [packet](std::string_view head) { return packet.substr(0, head.size()) == head; };
    const auto byte = [packet](std::size_t i) { return i < packet.size() ? int(std::uint8_t(packet[i])) : 0; };
    if (startsWith("\x01vorbis"))
        return {OggCodec::Vorbis, byte(11)};
    if (startsWith("OpusHead"))
        return {OggCodec::Opus, byte(9)};
    if (startsWith("\x7F" "FLAC"))
        return {OggCodec::Flac, ((byte(29) >> 1) & 7) + 1};
    if (startsWith("Speex   "))
        return {OggCodec::Speex, byte(48) | (byte(49) << 8)};
    return {OggCodec::Other, 0};
}

class OggReader
{
public:
    OggReader(Input &in, Budget &budget) : m_in(in), m_budget(budget), m_fields(budget) {}

    TagSet read()
    {
        TagSet tags;
        tags.family = TagFamily::Ogg;
        // Every stream's first page comes before any other page.
        std::vector<OggStream> streams;
        OggPage page;
        bool more = false;
        const auto keepAll = [](std::uint32_t) { return true; };
        while ((more = readPage(m_in, page, keepAll)) && page.beginsStream()) {
            if (streams.size() >= 256)
                damaged();
            const std::size_t firstSize = page.lacing.find_first_not_of('\xFF');
            const std::size_t packetSize =
                firstSize == std::string::npos ? page.body.size() : firstSize * 255 + std::uint8_t(page.lacing[firstSize]);
            const auto [codec, channels] = identify(std::string_view(page.body).substr(0, packetSize));
            if (codec != OggCodec::Other)
                streams.push_back({page.serial, codec, channels, page});
        }
        // The converter's pick: the most channels, the first of equals.
        const auto chosen = std::max_element(streams.begin(), streams.end(), [](const OggStream &a, const OggStream &b) {
            return a.channels < b.channels;
        });
        if (chosen == streams.end())
            return tags;
        m_codec = chosen->codec;
        const std::uint32_t serial = chosen->serial;
        const auto keep = [serial](std::uint32_t s) { return s == serial; };
        PacketAssembler assembler;
        std::vector<std::string> packets;
        assembler.add(chosen->firstPage, packets);
        std::size_t next = 0;
        // Whether page was read and not yet handed to the assembler.
        bool pending = more;
        bool done = takePackets(packets, next);
        streams.clear();
        while (!done && more) {
            if (page.serial == serial) {
                assembler.add(page, packets);
                done = takePackets(packets, next);
            }
            pending = false;
            if (!done)
                pending = more = readPage(m_in, page, keep);
        }
        // FLAC's header may end with the file; the others need their comment.
        if (!done && m_codec != OggCodec::Flac)
            damaged();
        finish(tags);
        tags.noAudio = !done || (!m_flacAudioSeen && !audioFollows(page, pending, assembler, packets, audioFrom(next), serial));
        return tags;
    }

private:
    // The index of the chosen stream's first audio packet, its header read
    // up to packet next.
    std::size_t audioFrom(std::size_t next) const
    {
        switch (m_codec) {
        case OggCodec::Vorbis:
            return 3;
        case OggCodec::Speex:
            // The Speex header's count of extra headers, which a stream may
            // carry after its comment.
            return 2 + std::min<std::size_t>(m_speexExtraHeaders, 1 << 16);
        case OggCodec::Flac:
            return next + 1;
        default:
            return 2;
        }
    }

    // Whether an audio packet (one not empty) follows the chosen stream's
    // headers. Only a clean end of the file says there is none: pages that
    // end in damage, or a new link of a chain, are the converter's to judge.
    bool audioFollows(OggPage &page, bool pending, PacketAssembler &assembler, std::vector<std::string> &packets,
                      std::size_t from, std::uint32_t serial)
    {
        const auto keep = [serial](std::uint32_t s) { return s == serial; };
        try {
            for (;;) {
                for (std::size_t i = from; i < packets.size(); ++i) {
                    if (!packets[i].empty())
                        return true;
                }
                if (!pending) {
                    if (m_in.peek(1).empty())
                        return false;
                    if (!readPage(m_in, page, keep))
                        return true;
                }
                pending = false;
                if (page.beginsStream())
                    return true;
                if (page.serial == serial)
                    assembler.add(page, packets);
            }
        } catch (const Stop &) {
            return true;
        }
    }

    // Handles the packets from next on; true when the header is read.
    bool takePackets(std::vector<std::string> &packets, std::size_t &next)
    {
        for (; next < packets.size(); ++next) {
            std::string packet = std::exchange(packets[next], std::string());
            if (next == 0) {
                // The identification header.
                if (m_codec == OggCodec::Speex && packet.size() >= 72) {
                    for (int i = 3; i >= 0; --i)
                        m_speexExtraHeaders = (m_speexExtraHeaders << 8) | std::uint8_t(packet[std::size_t(68 + i)]);
                }
                continue;
            }
            switch (m_codec) {
            case OggCodec::Vorbis:
                return comment(packet, "\x03vorbis");
            case OggCodec::Opus:
                return comment(packet, "OpusTags");
            case OggCodec::Speex:
                return comment(packet, "");
            case OggCodec::Flac:
                if (flacBlock(packet))
                    return true;
                break;
            case OggCodec::Other:
                return true;
            }
        }
        return false;
    }

    bool comment(std::string_view packet, std::string_view magic)
    {
        if (packet.substr(0, magic.size()) != magic)
            damaged();
        parseComment(packet.substr(magic.size()));
        return true;
    }

    // One FLAC metadata block; true when it is the last or no block at all
    // (the audio has begun).
    bool flacBlock(std::string_view packet)
    {
        if (packet.size() < 4)
            damaged();
        const auto head = std::uint8_t(packet[0]);
        const std::size_t size = (std::size_t(std::uint8_t(packet[1])) << 16)
                                 | (std::size_t(std::uint8_t(packet[2])) << 8) | std::uint8_t(packet[3]);
        const int type = head & 0x7F;
        if (type == 0x7F) {
            m_flacAudioSeen = true;
            return true;
        }
        if (size > packet.size() - 4)
            damaged();
        const std::string_view body = packet.substr(4, size);
        if (type == 4)
            parseComment(body);
        else if (type == 6)
            addFlacPicture(body);
        return head & 0x80;
    }

    void parseComment(std::string_view data)
    {
        std::size_t pos = 0;
        const auto number = [&]() {
            if (data.size() - pos < 4)
                damaged();
            std::uint32_t n = 0;
            for (int i = 0; i < 4; ++i)
                n |= std::uint32_t(std::uint8_t(data[pos + std::size_t(i)])) << (8 * i);
            pos += 4;
            return n;
        };
        const std::uint32_t vendorSize = number();
        if (vendorSize > data.size() - pos)
            damaged();
        pos += vendorSize;
        const std::uint32_t count = number();
        if (count > (data.size() - pos) / 4)
            damaged();
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t size = number();
            if (size > data.size() - pos)
                damaged();
            field(data.substr(pos, size));
            pos += size;
        }
    }

    void field(std::string_view entry)
    {
        const std::size_t sep = entry.find('=');
        if (sep == std::string_view::npos || sep == 0)
            return;
        // A name outside what Vorbis allows still goes to a WMA, which holds
        // any.
        const std::string key = tagNameOfVorbisField(validUtf8(entry.substr(0, sep)));
        if (key.empty())
            return;
        const std::string_view value = entry.substr(sep + 1);
        if (key == "METADATA_BLOCK_PICTURE" || key == "COVERART") {
            if (m_pictures.size() >= kMaxPictures) {
                ++m_picturesLeftOut;
                return;
            }
            bool ok = false;
            const std::string data = base64Decode(value, &ok);
            if (!ok || data.empty())
                return;
            if (key == "COVERART") {
                m_budget.take(16 + data.size());
                m_oldCovers.push_back(m_pictures.size());
                m_pictures.push_back({3, {}, {}, data}); // a front cover
            } else {
                addFlacPicture(data);
            }
            return;
        }
        m_fields.add(key, validUtf8(value));
    }

    // A FLAC picture block: big-endian type, MIME type, description, four
    // numbers of the image's size and colours, then the data.
    void addFlacPicture(std::string_view block)
    {
        std::size_t pos = 0;
        bool ok = true;
        const auto number = [&]() -> std::uint32_t {
            if (!ok || block.size() - pos < 4) {
                ok = false;
                return 0;
            }
            std::uint32_t n = 0;
            for (int i = 0; i < 4; ++i)
                n = (n << 8) | std::uint8_t(block[pos + std::size_t(i)]);
            pos += 4;
            return n;
        };
        const auto text = [&]() -> std::string_view {
            const std::uint32_t size = number();
            if (!ok || size > block.size() - pos) {
                ok = false;
                return {};
            }
            pos += size;
            return block.substr(pos - size, size);
        };
        if (m_pictures.size() >= kMaxPictures) {
            ++m_picturesLeftOut;
            return;
        }
        TagPicture picture;
        picture.type = knownPictureType(number());
        picture.mimeType = validUtf8(text());
        picture.description = validUtf8(text());
        for (int i = 0; i < 4; ++i)
            number();
        const std::string_view data = text();
        if (!ok)
            return;
        picture.data = std::string(data);
        m_budget.take(16 + picture.mimeType.size() + picture.description.size() + picture.data.size());
        m_pictures.push_back(std::move(picture));
    }

    void finish(TagSet &tags)
    {
        const std::vector<std::string> *oldMimeType = m_fields.find("COVERARTMIME");
        for (const std::size_t index : m_oldCovers) {
            TagPicture &picture = m_pictures[index];
            picture.mimeType = sniffImageType(picture.data);
            if (picture.mimeType.empty())
                picture.mimeType = oldMimeType ? oldMimeType->front() : std::string("image/");
            m_budget.take(picture.mimeType.size());
        }
        m_fields.erase("COVERARTMIME");
        tags.fields = m_fields.take();
        tags.pictures = std::move(m_pictures);
        tags.picturesLeftOut = m_picturesLeftOut;
    }

    Input &m_in;
    Budget &m_budget;
    OggCodec m_codec = OggCodec::Other;
    std::uint32_t m_speexExtraHeaders = 0;
    // Whether the FLAC header ended at an audio frame rather than at its
    // last block's flag.
    bool m_flacAudioSeen = false;
    FieldCollector m_fields;
    std::vector<TagPicture> m_pictures;
    std::uint32_t m_picturesLeftOut = 0;
    // The pictures that came from old-style COVERART fields.
    std::vector<std::size_t> m_oldCovers;
};

} // namespace

bool TagSource::skip(std::uint64_t size)
{
    char scrap[4096];
    while (size > 0) {
        const std::size_t n = std::size_t(std::min<std::uint64_t>(size, sizeof scrap));
        if (read(scrap, n) != n)
            return false;
        size -= n;
    }
    return true;
}

std::size_t MemoryTagSource::read(char *data, std::size_t size)
{
    const std::size_t n = std::min(size, m_rest.size());
    std::copy_n(m_rest.data(), n, data);
    m_rest.remove_prefix(n);
    return n;
}

bool MemoryTagSource::skip(std::uint64_t size)
{
    if (size > m_rest.size()) {
        m_rest = {};
        return false;
    }
    m_rest.remove_prefix(std::size_t(size));
    return true;
}

std::size_t FileTagSource::read(char *data, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
#ifdef _WIN32
        const int n = ::_read(m_fd, data + done, unsigned(std::min<std::size_t>(size - done, 1 << 30)));
#else
        const ssize_t n = ::read(m_fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
#endif
        if (n <= 0)
            break;
        done += std::size_t(n);
    }
    return done;
}

bool FileTagSource::skip(std::uint64_t size)
{
    // A seek past the end succeeds; what matters is the next read.
#ifdef _WIN32
    return size <= std::uint64_t(INT64_MAX) && ::_lseeki64(m_fd, static_cast<__int64>(size), SEEK_CUR) >= 0;
#else
    return size <= std::uint64_t(INT64_MAX) && ::lseek(m_fd, off_t(size), SEEK_CUR) >= 0;
#endif
}

TagReadResult readTagSet(TagSource &source)
{
    TagReadResult result;
    try {
        Input in(source);
        Budget budget;
        const std::string_view head = in.peek(16);
        if (head.size() == 16 && std::equal(head.begin(), head.end(), kAsfHeader.begin()))
            result.tags = AsfReader(in, budget).read();
        else if (head.substr(0, 4) == "OggS")
            result.tags = OggReader(in, budget).read();
    } catch (const Stop &stop) {
        result.tags = TagSet();
        result.reason = stop.reason;
    }
    return result;
}
