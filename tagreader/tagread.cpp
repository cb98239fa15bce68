#include "tagread.h"

#include "tagnames.h"
#include "walkers.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <unordered_set>
#include <optional>
#include <utility>
#include <vector>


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

// A buffered front-to-back reader. As a TagSource (for the walkers) it
// reads what there is; its own reads, where bytes are needed, take the end
// of the file for damage.
class Input final : public TagSource
{
public:
    explicit Input(TagSource &source) : m_source(source) {}

    std::size_t read(char *data, std::size_t size) override
    {
        std::size_t done = 0;
        while (done < size) {
            if (m_pos == m_end && !fill())
                break;
            const std::size_t n = std::min(size - done, m_end - m_pos);
            std::copy_n(m_buffer.data() + m_pos, n, data + done);
            m_pos += n;
            done += n;
        }
        m_position += done;
        return done;
    }

    bool skip(std::uint64_t size) override
    {
        const std::size_t buffered = std::size_t(std::min<std::uint64_t>(size, m_end - m_pos));
        m_pos += buffered;
        m_position += buffered;
        size -= buffered;
        if (size == 0)
            return true;
        // Past the end the position means nothing more: the walk ends there.
        m_position += size;
        return m_source.skip(size);
    }

    // Bytes read or passed over since the start.
    std::uint64_t position() const { return m_position; }

    void need(char *data, std::size_t size)
    {
        if (read(data, size) != size)
            damaged();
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
            need(out.data() + old, chunk);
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

    std::uint64_t number(int size)
    {
        std::array<char, 8> raw{};
        need(raw.data(), std::size_t(size));
        return littleEndian(raw.data(), size);
    }
    std::uint16_t u16() { return std::uint16_t(number(2)); }
    std::uint32_t u32() { return std::uint32_t(number(4)); }
    std::uint64_t u64() { return number(8); }

    void pass(std::uint64_t size)
    {
        if (!skip(size))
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
    std::uint64_t m_position = 0;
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
    // maxValues: how many values of one name are kept; the rest are counted.
    explicit FieldCollector(Budget &budget, std::uint32_t maxValues = UINT32_MAX)
        : m_budget(budget), m_maxValues(maxValues)
    {
    }

    void add(const std::string &name, std::string value)
    {
        if (value.empty())
            return;
        auto it = m_fields.find(name);
        if (it == m_fields.end()) {
            m_budget.take(8 + name.size());
            it = m_fields.emplace(name, std::vector<std::string>()).first;
        }
        if (it->second.size() >= m_maxValues) {
            std::uint32_t &count = m_leftOut[name];
            if (count++ == 0)
                m_budget.take(8 + name.size());
            return;
        }
        m_budget.take(4 + value.size());
        it->second.push_back(std::move(value));
    }

    // The values counted and not kept, by name.
    std::vector<std::pair<std::string, std::uint32_t>> leftOut() const
    {
        return {m_leftOut.begin(), m_leftOut.end()};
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
    std::uint32_t m_maxValues;
    std::map<std::string, std::vector<std::string>> m_fields;
    std::map<std::string, std::uint32_t> m_leftOut;
};

// A declared length as the answer gives it: nothing when it is past what
// any real file lasts (2^31 s, 68 years), as a header that is damaged
// (a rate of 1 with a huge granule position) makes it, so that no one who
// turns it into a whole number overflows.
std::optional<double> sensibleLength(std::optional<double> seconds)
{
    if (seconds && !(*seconds >= 0 && *seconds < 2147483648.0))
        return std::nullopt;
    return seconds;
}

// --- ASF --------------------------------------------------------------------

enum AsfType : std::uint16_t { Unicode = 0, Bytes = 1, Bool = 2, DWord = 3, QWord = 4, Word = 5, GuidType = 6 };

// Title, Author, Copyright and Description: attributes that hold further
// values of the content description's fields.
// Matched without case, as the other names are: ffmpeg writes "title".
bool isFurtherValueName(const std::string &name)
{
    return asfDescriptionSlot(tagNameOfAsfAttribute(name)) >= 0;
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
    const auto dataSize = std::uint32_t(littleEndian(bytes.data() + 1, 4));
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

// An ASF audio stream as its stream properties object describes it.
struct AsfStream {
    unsigned number = 0;
    bool encrypted = false;
    AudioHeader header;
};

// WAVEFORMATEX's format tag of WMA Lossless.
constexpr std::uint16_t kWmaLosslessTag = 0x0163;

class AsfReader
{
public:
    AsfReader(Input &in, Budget &budget) : m_in(in), m_budget(budget) {}

    TagSet read()
    {
        asf::Header header;
        if (asf::readHeader(m_in, header) != WalkStep::Found)
            damaged();
        // The objects as the converter walks them (ffmpeg 5.1's
        // asf_read_header): one after another from the header's head to the
        // Data Object, whatever size the header states or how many objects
        // it counts, the Header Extension's objects and the Stream
        // Properties carried in an Extended Stream Properties object taken
        // in line, each other object passed over by the size it states. So
        // a licence's object placed past the header's stated end, or behind
        // an extension whose size lies, is found where ffmpeg finds it.
        // Tags are read on the way; an object whose tags are damaged drops
        // them all with the reason, and the walk goes on: what is known of
        // the audio does not depend on them.
        for (;;) {
            const std::string_view raw = m_in.peek(24);
            if (raw.size() < 24) {
                // No Data Object: nothing to decode.
                m_noAudio = true;
                break;
            }
            AsfGuid id;
            std::copy_n(raw.begin(), 16, id.begin());
            const std::uint64_t size = littleEndian(raw.data() + 16, 8);
            if (id == asf::kData) {
                readDataHead();
                break;
            }
            // The converter refuses the file at such a head.
            if (size < 24)
                break;
            const std::uint64_t end = m_in.position() + size;
            if (end < size)
                break;
            m_in.pass(24);
            if (!inObject([&] { readObject(id, size - 24); }))
                break;
            if (id == asf::kHeaderExtension || id == asf::kExtendedStreamProperties)
                continue;
            if (m_in.position() < end && !m_in.skip(end - m_in.position()))
                break;
        }
        TagSet tags = collect();
        tags.declaredLength = sensibleLength(m_length);
        const AsfStream *converted = convertedStream();
        if (converted)
            tags.audio = converted->header;
        tags.protectedAudio = m_protectionObject || (converted && converted->encrypted);
        return tags;
    }

    // Why the tags were dropped; empty when they were read.
    const std::string &tagsReason() const { return m_tagsReason; }

private:
    // Runs one object's reading; a stop in it drops the tags with its
    // reason. False when the file ended inside it.
    template <typename Read>
    bool inObject(const Read &read)
    {
        try {
            read();
            return true;
        } catch (const Stop &stop) {
            dropTags(stop.reason);
            return m_in.peek(1).size() == 1;
        }
    }

    void dropTags(const std::string &reason)
    {
        if (m_tagsReason.empty())
            m_tagsReason = reason;
        for (std::string &text : m_description)
            text.clear();
        m_extended.clear();
        m_metadata.clear();
        m_library.clear();
        m_notCarried.clear();
        m_picturesLeftOut = 0;
    }

    // One object of the walk, its head read. The Header Extension's and
    // the Extended Stream Properties' own fields only: what they carry
    // follows in the walk.
    void readObject(const AsfGuid &id, std::uint64_t bodySize)
    {
        const bool tagsKept = m_tagsReason.empty();
        if (id == asf::kContentDescription && tagsKept)
            readContentDescription(bodySize);
        else if (id == asf::kExtendedContentDescription && tagsKept)
            readAttributes(bodySize, 0, m_extended);
        else if (id == asf::kMetadata && tagsKept)
            readAttributes(bodySize, 1, m_metadata);
        else if (id == asf::kMetadataLibrary && tagsKept)
            readAttributes(bodySize, 2, m_library);
        else if (id == asf::kStreamProperties)
            readStreamProperties(bodySize);
        else if (id == asf::kHeaderExtension)
            readHeaderExtension(bodySize);
        else if (id == asf::kExtendedStreamProperties)
            readExtendedStreamProperties();
        else if (id == asf::kFileProperties)
            readFileProperties(bodySize);
        else if (id == asf::kContentEncryption || id == asf::kExtendedContentEncryption
                 || id == asf::kDigitalSignature)
            // A file sold under DRM: its audio may be scrambled with the
            // stream's Encrypted Content flag clear, and nothing short of
            // decoding it tells scrambled audio from clear, so such a file
            // is refused whole, as GStreamer's ASF reader refuses it.
            m_protectionObject = true;
    }

    // The play duration less the preroll, unless the file is a broadcast
    // (flag 1), whose durations mean nothing.
    void readFileProperties(std::uint64_t bodySize)
    {
        // file id 16, file size 8, creation date 8, packets 8, play
        // duration 8, send duration 8, preroll 8, flags 4, ...
        constexpr std::uint64_t kRead = 80;
        if (bodySize < kRead)
            damaged();
        const std::string body = m_in.bytes(kRead);
        m_in.pass(bodySize - kRead);
        const auto le = [&body](std::size_t at, int size) { return littleEndian(body.data() + at, size); };
        // Packets of one size (the least and the most alike) can be walked.
        if (le(68, 4) == le(72, 4))
            m_packetSize = std::uint32_t(le(68, 4));
        const double seconds = double(le(40, 8)) / 1e7 - double(le(56, 8)) / 1e3;
        if (!(le(64, 4) & 1u) && seconds > 0)
            m_length = seconds;
    }

    // A stream properties object, in the header or in the header
    // extension (where the converter reads it as well). Its audio streams
    // are kept with their number, their Encrypted Content flag (bit 15 of
    // the flags: decoded without its licence such a stream is noise) and
    // the rate, channels and codec of their WAVEFORMATEX; an audio stream
    // whose WAVEFORMATEX is too short to say them has a header no real
    // file has (rate and channels 0).
    void readStreamProperties(std::uint64_t bodySize)
    {
        // stream type 16, error correction type 16, time offset 8, type-
        // specific length 4, error correction length 4, flags 2, reserved 4
        constexpr std::uint64_t kFixed = 54;
        if (bodySize < kFixed) {
            m_in.pass(bodySize);
            return;
        }
        AsfGuid type;
        m_in.need(type.data(), type.size());
        m_in.pass(24);
        const std::uint32_t typeSpecific = m_in.u32();
        m_in.pass(4);
        const std::uint16_t flags = m_in.u16();
        m_in.pass(4);
        std::uint64_t left = bodySize - kFixed;
        if (type != asf::kAudioMedia) {
            m_in.pass(left);
            return;
        }
        AsfStream stream;
        stream.number = flags & 0x7F;
        stream.encrypted = flags & 0x8000;
        // WAVEFORMATEX: format tag 2, channels 2, samples per second 4, ...
        if (typeSpecific >= 8 && typeSpecific <= left) {
            const std::uint16_t formatTag = m_in.u16();
            stream.header.channels = m_in.u16();
            stream.header.rate = m_in.u32();
            stream.header.lossless = formatTag == kWmaLosslessTag;
            left -= 8;
        }
        m_in.pass(left);
        // A header of more streams than ASF numbers is no real file's.
        if (m_streams.size() < 128)
            m_streams.push_back(stream);
    }

    // An Extended Stream Properties object's own fields as the converter
    // reads them: its fixed fields, its stream names and payload extension
    // systems; the Stream Properties object it may carry follows in the
    // walk.
    void readExtendedStreamProperties()
    {
        m_in.pass(60);
        const std::uint16_t names = m_in.u16();
        const std::uint16_t systems = m_in.u16();
        for (std::uint16_t i = 0; i < names; ++i) {
            m_in.pass(2);
            m_in.pass(m_in.u16());
        }
        for (std::uint16_t i = 0; i < systems; ++i) {
            m_in.pass(18);
            m_in.pass(m_in.u32());
        }
    }

    // The audio stream the converter takes, as ffmpeg 5.1 picks it: the
    // highest of a score of its channels, plus far more when the converter
    // reads a packet of it while it probes the file; the first of equals,
    // and none of score 0. Packets are looked for only when there is a
    // choice to make.
    const AsfStream *convertedStream()
    {
        if (m_streams.size() > 1)
            findPacketStreams();
        const AsfStream *best = nullptr;
        std::uint64_t bestScore = 0;
        for (const AsfStream &stream : m_streams) {
            const std::uint64_t score = stream.header.channels + (m_hasPackets[stream.number] ? 100000000u : 0u);
            if (score > bestScore) {
                bestScore = score;
                best = &stream;
            }
        }
        return best;
    }

    // Marks the streams that have a payload in the data packets the
    // converter reads while it probes the file (its first 5,000,000 bytes).
    // Every stream counts as having packets when the packets cannot be
    // told apart (their size varies) or their headers make no sense.
    void findPacketStreams()
    {
        const auto assumeAll = [this] { m_hasPackets.fill(true); };
        if (m_packetSize < 20 || m_packetSize > (1u << 20) || m_in.peek(50).size() < 50
            || m_in.peek(50).substr(0, 16) != asf::bytes(asf::kData))
            return assumeAll();
        m_in.pass(50);
        std::string packet(m_packetSize, '\0');
        constexpr std::uint64_t kProbed = 5000000;
        for (std::uint64_t read = 0; read < kProbed; read += m_packetSize) {
            if (m_in.read(packet.data(), packet.size()) != packet.size())
                return;
            if (!payloadStreams(packet))
                return assumeAll();
            if (std::all_of(m_streams.begin(), m_streams.end(),
                            [this](const AsfStream &s) { return m_hasPackets[s.number]; }))
                return;
        }
    }

    // Marks the streams of the payloads of one data packet; false where its
    // headers run past its end.
    bool payloadStreams(std::string_view packet)
    {
        static const int widths[4] = {0, 1, 2, 4};
        std::size_t pos = 0;
        const auto number = [&](int width, std::uint64_t &value) {
            if (packet.size() - pos < std::size_t(width))
                return false;
            value = littleEndian(packet.data() + pos, width);
            pos += std::size_t(width);
            return true;
        };
        const auto byte = [&]() -> int { return pos < packet.size() ? std::uint8_t(packet[pos++]) : -1; };
        // Error correction data: a flags byte with its length.
        const auto first = std::uint8_t(packet[0]);
        if (first & 0x80)
            pos = 1 + (first & 0x0F);
        const int lengthFlags = byte();
        const int propertyFlags = byte();
        if (propertyFlags < 0)
            return false;
        std::uint64_t skip = 0;
        if (!number(widths[(lengthFlags >> 5) & 3], skip) || !number(widths[(lengthFlags >> 1) & 3], skip)
            || !number(widths[(lengthFlags >> 3) & 3], skip) || !number(4, skip) || !number(2, skip))
            return false;
        const bool multiple = lengthFlags & 1;
        int payloads = 1;
        int lengthWidth = 0;
        if (multiple) {
            const int flags = byte();
            if (flags < 0)
                return false;
            payloads = flags & 0x3F;
            lengthWidth = widths[flags >> 6];
        }
        for (int k = 0; k < payloads; ++k) {
            const int stream = byte();
            if (stream < 0)
                return false;
            m_hasPackets[std::size_t(stream & 0x7F)] = true;
            if (!multiple)
                return true;
            std::uint64_t replicated = 0;
            std::uint64_t length = 0;
            if (!number(widths[(propertyFlags >> 4) & 3], skip) || !number(widths[(propertyFlags >> 2) & 3], skip)
                || !number(widths[propertyFlags & 3], replicated) || replicated > packet.size() - pos)
                return false;
            pos += std::size_t(replicated);
            if (!number(lengthWidth, length) || length > packet.size() - pos)
                return false;
            pos += std::size_t(length);
        }
        return true;
    }

    // The Data Object, its head not yet read: no audio when it holds no
    // packet. A head cut short is no tag's damage: the converter judges it.
    void readDataHead()
    {
        const std::string_view head = m_in.peek(50);
        if (head.size() < 50)
            return;
        const std::uint64_t size = littleEndian(head.data() + 16, 8);
        const std::uint64_t packets = littleEndian(head.data() + 40, 8);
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

    // The Header Extension's own fields. Its objects follow in the walk; a
    // data size that disagrees with the object's is damage of the tags it
    // holds, never of the walk.
    void readHeaderExtension(std::uint64_t bodySize)
    {
        if (bodySize < 22)
            damaged();
        m_in.pass(18);
        const std::uint64_t dataSize = m_in.u32();
        if (dataSize != bodySize - 22)
            dropTags(kDamaged);
    }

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
                m_in.pass(4); // language list index, stream number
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
        if (name == kAsfPictureAttribute && type == Bytes) {
            if (m_pictureCount >= kMaxPictures) {
                ++m_picturesLeftOut;
                m_in.pass(size);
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
            m_in.pass(size);
            return;
        }
        if (type == Bytes || (type == GuidType && size != 16)) {
            // Binary: no text to carry. Named once.
            m_in.pass(size);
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
        std::uint64_t number = littleEndian(raw.data(), int(std::min<std::size_t>(raw.size(), 8)));
        if (type == Bool)
            number = number != 0;
        into.push_back({unified, std::to_string(number), {}, further});
    }

    void noteNotCarried(const std::string &name, const char *reason)
    {
        if (!m_noted.insert(name).second)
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
        tags.noAudio = m_noAudio;
        FieldCollector fields(m_budget);
        std::map<std::string, std::string> mirrored;
        for (int i = 0; i < kAsfDescriptionFields; ++i) {
            const std::string name(asfDescriptionField(i).tagName);
            mirrored[name] = m_description[i];
            fields.add(name, std::move(m_description[i]));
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
    std::unordered_set<std::string> m_noted; // the names in m_notCarried
    // A Content Encryption, Extended Content Encryption or Digital
    // Signature object.
    bool m_protectionObject = false;
    bool m_noAudio = false;
    // Why the tags were dropped, the first reason met.
    std::string m_tagsReason;
    std::vector<AsfStream> m_streams; // the audio streams, in header order
    // By stream number: a payload of the stream was found.
    std::array<bool, 128> m_hasPackets{};
    // The data packets' one size; 0 when they vary or it is unknown.
    std::uint32_t m_packetSize = 0;
    std::vector<AsfValue> m_extended;
    std::vector<AsfValue> m_metadata;
    std::vector<AsfValue> m_library;
    std::optional<double> m_length;
};

// --- Ogg --------------------------------------------------------------------

using ogg::Codec;

// A page's head and, where it was read, its body.
struct OggPage {
    ogg::PageHead head;
    std::string body;
};

class PacketAssembler
{
public:
    static constexpr std::size_t kLargest = kTagSetLimit / 3 * 4 + (1 << 20);

    void add(const OggPage &page, std::vector<std::string> &packets)
    {
        std::size_t pos = 0;
        for (const char lace : page.head.lacing) {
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
    ogg::StreamInfo info;
    OggPage firstPage;
};

class OggReader
{
public:
    // An Ogg's tags go to a WMA: no more values of a name are kept than it
    // holds.
    OggReader(Input &in, Budget &budget) : m_in(in), m_budget(budget), m_fields(budget, kMaxWmaValues) {}

    TagSet read()
    {
        TagSet tags;
        tags.family = TagFamily::Ogg;
        std::vector<OggStream> streams;
        OggPage page;
        bool more = false;
        // The streams as the converter finds them: each serial number met
        // before a stream's second page begins a stream, whether its page
        // says so (the beginning-of-stream flag) or not.
        std::vector<std::uint32_t> serials;
        const auto startsStream = [&serials](const ogg::PageHead &head) {
            return head.beginsStream() || std::find(serials.begin(), serials.end(), head.serial) == serials.end();
        };
        while ((more = next(page, true) == WalkStep::Found) && startsStream(page.head)) {
            if (serials.size() >= 256)
                damaged();
            serials.push_back(page.head.serial);
            const std::size_t firstSize = page.head.lacing.find_first_not_of('\xFF');
            const std::size_t packetSize = firstSize == std::string::npos
                                               ? page.body.size()
                                               : firstSize * 255 + std::uint8_t(page.head.lacing[firstSize]);
            const ogg::StreamInfo info = ogg::identify(std::string_view(page.body).substr(0, packetSize));
            if (info.codec != Codec::Other)
                streams.push_back({page.head.serial, info, page});
        }
        // The audio stream with the most channels, the first of equals, as
        // the converter picks it.
        const auto chosen = std::max_element(streams.begin(), streams.end(), [](const OggStream &a, const OggStream &b) {
            return a.info.channels < b.info.channels;
        });
        if (chosen != streams.end()) {
            m_codec = chosen->info.codec;
            tags.audio = AudioHeader{std::uint32_t(std::clamp(chosen->info.rate, 0.0, 4294967295.0)),
                                     std::uint32_t(std::max(chosen->info.channels, 0)), m_codec == Codec::Flac};
            const std::uint32_t serial = chosen->serial;
            const auto keep = [serial](std::uint32_t s) { return s == serial; };
            PacketAssembler assembler;
            std::vector<std::string> packets;
            assembler.add(chosen->firstPage, packets);
            std::size_t nextPacket = 0;
            // Whether page was read and not yet handed to the assembler.
            bool pending = more;
            bool done = takePackets(packets, nextPacket);
            streams.clear();
            while (!done && more) {
                if (page.head.serial == serial) {
                    assembler.add(page, packets);
                    done = takePackets(packets, nextPacket);
                }
                pending = false;
                if (!done)
                    pending = more = next(page, keep) == WalkStep::Found;
            }
            // FLAC's header may end with the file; the others need their
            // comment.
            if (!done && m_codec != Codec::Flac)
                damaged();
            finish(tags);
            tags.noAudio = !done || (!m_flacAudioSeen && !audioFollows(page, pending, assembler, packets,
                                                                        audioFrom(nextPacket), serial));
        }
        // The rest of the pages count only for the length: their heads are
        // read, their bodies passed over.
        while (next(page, false) == WalkStep::Found) {
        }
        tags.declaredLength = sensibleLength(m_length.seconds());
        return tags;
    }

    const std::string &tagsReason() const { return m_tagsReason; }

private:
    // The next page, counted for the length; its body read when keep says
    // so for its serial number (always for the first page of a stream),
    // else passed over. End at the file's end; Damaged where a page is cut
    // short or what stands there is no page.
    template <typename Keep>
    WalkStep next(OggPage &page, Keep keep)
    {
        const WalkStep step = ogg::nextPage(m_in, page.head);
        if (step != WalkStep::Found)
            return step;
        bool whole = true;
        if (page.head.beginsStream() || wanted(keep, page.head.serial)) {
            page.body.resize(std::size_t(page.head.bodySize));
            const std::size_t got = m_in.read(page.body.data(), page.body.size());
            whole = got == page.body.size();
            page.body.resize(got);
        } else {
            page.body.clear();
            whole = m_in.skip(page.head.bodySize);
        }
        m_length.page(page.head, page.body);
        return whole ? WalkStep::Found : WalkStep::Damaged;
    }

    static bool wanted(bool keep, std::uint32_t) { return keep; }
    template <typename Keep>
    static bool wanted(const Keep &keep, std::uint32_t serial)
    {
        return keep(serial);
    }

    // The index of the chosen stream's first audio packet, its header read
    // up to packet next.
    std::size_t audioFrom(std::size_t next) const
    {
        switch (m_codec) {
        case Codec::Vorbis:
            return 3;
        case Codec::Speex:
            // The Speex header's count of extra headers, which a stream may
            // carry after its comment.
            return 2 + std::min<std::size_t>(m_speexExtraHeaders, 1 << 16);
        case Codec::Flac:
            return next + 1;
        default:
            return 2;
        }
    }

    // Whether an audio packet (one not empty) follows the chosen stream's
    // headers. Only a clean end of the file says there is none: pages that
    // end in damage, or a new link of a chain, are the converter's to judge.
    // The pages read on the way count for the length as any.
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
                // Empty packets seen are dropped, so a file of them costs
                // no memory.
                if (packets.size() > from)
                    packets.resize(from);
                if (!pending) {
                    const WalkStep step = next(page, keep);
                    if (step != WalkStep::Found)
                        return step == WalkStep::Damaged;
                }
                pending = false;
                if (page.head.beginsStream())
                    return true;
                if (page.head.serial == serial)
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
                if (m_codec == Codec::Speex && packet.size() >= 72) {
                    m_speexExtraHeaders = std::uint32_t(littleEndian(packet.data() + 68, 4));
                }
                continue;
            }
            // Damaged tags end the header's reading, not the walk: what
            // follows still says whether audio does, and how long it is.
            try {
                if (headerPacket(packet))
                    return true;
            } catch (const Stop &stop) {
                m_tagsReason = stop.reason;
                return true;
            }
        }
        return false;
    }

    // One header packet after the first; true when the header is read.
    bool headerPacket(std::string_view packet)
    {
        switch (m_codec) {
        case Codec::Vorbis:
            return comment(packet, "\x03vorbis");
        case Codec::Opus:
            return comment(packet, "OpusTags");
        case Codec::Speex:
            return comment(packet, "");
        case Codec::Flac:
            return flacBlock(packet);
        case Codec::Other:
            return true;
        }
        return true;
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
            const auto n = std::uint32_t(littleEndian(data.data() + pos, 4));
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
        if (sep == std::string_view::npos)
            return;
        if (sep == 0) {
            // No name to give it in any output; named once, as it stands.
            if (!m_namelessNoted) {
                m_namelessNoted = true;
                std::string shown = validUtf8(entry.substr(0, 24));
                if (entry.size() > 24)
                    shown += "\u2026";
                m_budget.take(64 + shown.size());
                m_notCarried.push_back({std::move(shown), "a field without a name"});
            }
            return;
        }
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
        tags.valuesLeftOut = m_fields.leftOut();
        tags.fields = m_fields.take();
        // What no WMA can hold is not handed on: the names in sort order
        // past kMaxWmaNames, but those of the content description.
        if (tags.fields.size() > kMaxWmaNames) {
            const auto described = [](const TagField &f) {
                return f.name == "TITLE" || f.name == "ARTIST" || f.name == "COPYRIGHT" || f.name == "COMMENT";
            };
            std::size_t kept = 0;
            for (std::size_t i = 0; i < tags.fields.size(); ++i) {
                if (kept < kMaxWmaNames || described(tags.fields[i])) {
                    if (i != kept)
                        tags.fields[kept] = std::move(tags.fields[i]);
                    ++kept;
                }
            }
            tags.namesLeftOut = std::uint32_t(tags.fields.size() - kept);
            tags.fields.resize(kept);
        }
        tags.pictures = std::move(m_pictures);
        tags.picturesLeftOut = m_picturesLeftOut;
        tags.notCarried = std::move(m_notCarried);
    }

    Input &m_in;
    Budget &m_budget;
    // Why the tags could not be read; empty when they were.
    std::string m_tagsReason;
    Codec m_codec = Codec::Other;
    ogg::LengthCounter m_length;
    std::uint32_t m_speexExtraHeaders = 0;
    // Whether the FLAC header ended at an audio frame rather than at its
    // last block's flag.
    bool m_flacAudioSeen = false;
    FieldCollector m_fields;
    std::vector<TagPicture> m_pictures;
    std::uint32_t m_picturesLeftOut = 0;
    // The pictures that came from old-style COVERART fields.
    std::vector<std::size_t> m_oldCovers;
    std::vector<TagNote> m_notCarried;
    bool m_namelessNoted = false;
};

} // namespace

TagReadResult readTagSet(TagSource &source)
{
    TagReadResult result;
    try {
        Input in(source);
        Budget budget;
        const std::string_view head = in.peek(16);
        if (head == asf::bytes(asf::kHeader)) {
            AsfReader reader(in, budget);
            result.tags = reader.read();
            result.reason = reader.tagsReason();
        } else if (head.substr(0, 4) == "OggS") {
            OggReader reader(in, budget);
            result.tags = reader.read();
            result.reason = reader.tagsReason();
        }
    } catch (const Stop &stop) {
        result.tags = TagSet();
        result.reason = stop.reason;
    }
    if (!result.reason.empty())
        result.tags.dropTags();
    return result;
}
