#pragma once

// The one place where the structure of an ASF (WMA) or Ogg file is walked:
// the tag reader walks inputs with it, the tag writer walks the outputs it
// rewrites. A walker trusts nothing it reads: every size is checked against
// what holds it before it is used, and every step moves forward through the
// file or ends the walk, so no file, however it is made, can send a walk
// back over bytes already read or past the end of what holds them.

#include "tagsource.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The number of size bytes (1 to 8) at bytes, least significant first, as
// both formats store theirs; the caller has made sure the bytes are there.
std::uint64_t littleEndian(const char *bytes, int size);

// What one step of a walk found.
enum class WalkStep {
    Found,  // the next object or page, whole as far as its head goes
    End,    // a clean end: nothing more where the next one would begin
    Damaged // a head that is cut short or whose size cannot hold
};

// --- ASF ---------------------------------------------------------------------

using AsfGuid = std::array<char, 16>;

namespace asf {
// The GUIDs of the objects Tonkari reads or writes, as the bytes they are in
// a file.
constexpr AsfGuid guid(const char (&text)[17])
{
    AsfGuid g{};
    for (std::size_t i = 0; i < 16; ++i)
        g[i] = text[i];
    return g;
}

inline constexpr AsfGuid kHeader = guid("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C");
inline constexpr AsfGuid kFileProperties = guid("\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11\x8E\xE4\x00\xC0\x0C\x20\x53\x65");
inline constexpr AsfGuid kStreamProperties = guid("\x91\x07\xDC\xB7\xB7\xA9\xCF\x11\x8E\xE6\x00\xC0\x0C\x20\x53\x65");
inline constexpr AsfGuid kContentDescription = guid("\x33\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C");
inline constexpr AsfGuid kExtendedContentDescription = guid("\x40\xA4\xD0\xD2\x07\xE3\xD2\x11\x97\xF0\x00\xA0\xC9\x5E\xA8\x50");
inline constexpr AsfGuid kHeaderExtension = guid("\xB5\x03\xBF\x5F\x2E\xA9\xCF\x11\x8E\xE3\x00\xC0\x0C\x20\x53\x65");
inline constexpr AsfGuid kMetadata = guid("\xEA\xCB\xF8\xC5\xAF\x5B\x77\x48\x84\x67\xAA\x8C\x44\xFA\x4C\xCA");
inline constexpr AsfGuid kMetadataLibrary = guid("\x94\x1C\x23\x44\x98\x94\xD1\x49\xA1\x41\x1D\x13\x4E\x45\x70\x54");
inline constexpr AsfGuid kContentEncryption = guid("\xFB\xB3\x11\x22\x23\xBD\xD2\x11\xB4\xB7\x00\xA0\xC9\x55\xFC\x6E");
inline constexpr AsfGuid kExtendedContentEncryption = guid("\x14\xE6\x8A\x29\x22\x26\x17\x4C\xB9\x35\xDA\xE0\x7E\xE9\x28\x9C");
inline constexpr AsfGuid kDigitalSignature = guid("\xFC\xB3\x11\x22\x23\xBD\xD2\x11\xB4\xB7\x00\xA0\xC9\x55\xFC\x6E");
inline constexpr AsfGuid kExtendedStreamProperties = guid("\xCB\xA5\xE6\x14\x72\xC6\x32\x43\x83\x99\xA9\x69\x52\x06\x5B\x5A");
inline constexpr AsfGuid kData = guid("\x36\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C");
inline constexpr AsfGuid kAudioMedia = guid("\x40\x9E\x69\xF8\x4D\x5B\xCF\x11\xA8\xFD\x00\x80\x5F\x5C\x44\x2B");

// The GUID as the bytes it is in a file.
inline std::string_view bytes(const AsfGuid &guid)
{
    return {guid.data(), guid.size()};
}

// The header object's own fields: its size (head included) and how many
// objects it says it holds.
struct Header {
    std::uint64_t size = 0;
    std::uint32_t objects = 0;
};

// Reads the 30 bytes of the header object's head: its GUID, size, object
// count and two reserved bytes.
// Damaged when they are not there, are not an ASF header, or give a size
// that cannot hold its own head.
WalkStep readHeader(TagSource &source, Header &header);

// One object's head: its GUID and how many bytes follow the 24-byte head.
struct ObjectHead {
    AsfGuid id{};
    std::uint64_t bodySize = 0;
};

// Walks the objects inside a container of a known size: the header object,
// the header extension's data. Each step reads one head; the caller then
// reads or skips exactly bodySize bytes before the next step.
class ObjectWalker
{
public:
    // room: the bytes the objects may take in all.
    explicit ObjectWalker(std::uint64_t room) : m_remaining(room) {}

    // End when no room is left; Damaged when what is left cannot hold a
    // head, or the head's size is less than a head or more than is left.
    WalkStep next(TagSource &source, ObjectHead &head);
    std::uint64_t remaining() const { return m_remaining; }

private:
    std::uint64_t m_remaining;
};
} // namespace asf

// --- Ogg ---------------------------------------------------------------------

namespace ogg {
// One page's head: its fixed 27 bytes and its lacing values.
struct PageHead {
    std::uint8_t flags = 0;
    std::int64_t granule = -1;
    std::uint32_t serial = 0;
    std::uint32_t sequence = 0;
    std::string lacing;
    // The body's size, the sum of the lacing values (at most 255 * 255).
    std::uint64_t bodySize = 0;

    bool beginsStream() const { return flags & 0x02; }
    bool endsStream() const { return flags & 0x04; }
    // The head's bytes (27 and the lacing) as they stand in the file.
    std::string raw;

    // How many packets end on this page.
    int packetsEnded() const;
};

constexpr std::size_t kPageHeadSize = 27;

// Reads the next page's head; the caller then reads or skips exactly
// bodySize bytes. End at the end of the source; Damaged where a head is cut
// short or what stands there is no version-0 Ogg page.
WalkStep nextPage(TagSource &source, PageHead &page);

// Fills in the sequence number and checksum of a whole page (head and body)
// in place.
void renumberPage(std::string &page, std::uint32_t sequence);

// The checksum an Ogg page carries, over the page with its checksum field
// zeroed.
std::uint32_t pageChecksum(std::string_view page);

// The audio codecs Tonkari knows in Ogg, from a stream's first packet.
enum class Codec { Other, Vorbis, Opus, Flac, Speex };

struct StreamInfo {
    Codec codec = Codec::Other;
    int channels = 0;
    double rate = 0;  // granule positions per second
    double skip = 0;  // granules before the first sample (Opus pre-skip)
    // The header packets before the first audio packet (FLAC says how many).
    int headerPackets = 0;
};

// What a stream's first packet says it is; codec Other when it is no audio
// stream known here or its header is too short to tell. The rate and the
// channels are as the header gives them, 0 included (a damaged header).
StreamInfo identify(std::string_view firstPacket);

// The bytes a codec's comment packet holds before its Vorbis comment: the
// packet's signature (Vorbis 7, Opus 8), a FLAC metadata block's head (4),
// none for Speex.
std::size_t commentPrefixSize(Codec codec);

// Sums the length of an Ogg file from its pages' heads: each link of a chain
// (a link ends where a stream begins after others have carried data) counts
// the longest of its audio streams, from the last granule position each
// reached. Feed every page in file order.
class LengthCounter
{
public:
    // firstPacket: the start of the page's body when it begins a stream
    // (enough for identify()); ignored otherwise.
    void page(const PageHead &head, std::string_view firstPacket);
    // Seconds in all; nothing when no audio stream gave a position.
    std::optional<double> seconds() const;

private:
    struct Stream {
        std::uint32_t serial;
        double rate;
        double skip;
        std::int64_t lastGranule;
    };
    double linkLength() const;

    std::vector<Stream> m_link;
    bool m_linkHasData = false;
    bool m_any = false;
    double m_done = 0;
};
} // namespace ogg
