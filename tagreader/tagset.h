#pragma once

// The tags and pictures of one input, as a plain value that crosses a process
// boundary: the part of the program that parses untrusted bytes produces it,
// the part that writes the output consumes it. Free of Qt, so that a small
// helper program and a fuzz target can use it alone.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// What kind of file the tags came from.
enum class TagFamily : std::uint8_t {
    None = 0, // neither ASF nor Ogg: no tags to carry
    Asf = 1,
    Ogg = 2,
};

struct TagPicture {
    // The picture type both families number alike (the ID3v2 types, 0 to
    // 20); anything else is read as 0, Other.
    std::uint32_t type = 0;
    std::string mimeType;    // UTF-8
    std::string description; // UTF-8
    std::string data;        // the image's bytes
    bool operator==(const TagPicture &) const = default;
};

struct TagField {
    std::string name;                // a unified property name (TITLE, ARTIST, ...)
    std::vector<std::string> values; // UTF-8, none empty, in the input's order
    bool operator==(const TagField &) const = default;
};

// A tag of the input that no output can carry, and why ("binary value").
struct TagNote {
    std::string name;
    std::string reason;
    bool operator==(const TagNote &) const = default;
};

// The converted audio stream's parameters as its own header states them (an
// ASF stream's WAVEFORMATEX, an Ogg stream's identification header), read
// so that a header no real file has is told before what a decoder makes of
// it is taken for audio.
struct AudioHeader {
    std::uint32_t rate = 0;     // samples per second (Opus: always 48,000)
    std::uint32_t channels = 0;
    // The codec keeps every sample (WMA Lossless, FLAC).
    bool lossless = false;

    // The rates real audio has: no codec Tonkari meets is below 1 kHz, and
    // none past 768 kHz, the highest rate any audio format defines.
    static constexpr std::uint32_t kLowestRate = 1000;
    static constexpr std::uint32_t kHighestRate = 768000;
    // Whether these are parameters a real file can have.
    bool plausible() const { return rate >= kLowestRate && rate <= kHighestRate && channels > 0; }
    bool operator==(const AudioHeader &) const = default;
};

// The most pictures a TagSet keeps. Every picture becomes a stream of its own
// in ffmpeg and ffprobe, WM/Picture in a WMA and METADATA_BLOCK_PICTURE in an
// Ogg alike, and both refuse a file of more than 1,000 streams: 500 leaves
// room to spare. The reader counts the rest in picturesLeftOut.
inline constexpr std::uint32_t kMaxPictures = 500;

// The most names the reader keeps of an Ogg, whose tags go to a WMA: a WMA
// holds at most 65,535 names in each of the two objects that take names,
// and the writer makes the exact cut; the few more kept here cover the
// names a WMA holds elsewhere (TITLE, ARTIST, COPYRIGHT, COMMENT) or joins
// (DISCNUMBER and DISCTOTAL). TITLE, ARTIST, COPYRIGHT and COMMENT are
// always kept.
inline constexpr std::uint32_t kMaxWmaNames = 2 * 65535 + 64;
// The most values of one name the reader keeps of an Ogg: a WMA's metadata
// library holds 65,535 values in all.
inline constexpr std::uint32_t kMaxWmaValues = 65535;

struct TagSet {
    // The input's container: what the reader found at its start.
    TagFamily family = TagFamily::None;
    // How long the input says it is, in seconds, from its own headers rather
    // than from what a decoder made of it, so that a file cut short or a
    // chained Ogg whose later links the converter drops is told apart from a
    // whole conversion: for ASF the File Properties object's play duration
    // less its preroll (none for a broadcast file, whose durations mean
    // nothing); for Ogg the sum over its chained links of the longest audio
    // stream of each, from each stream's last granule position. Nothing when
    // the headers give none or make no sense.
    std::optional<double> declaredLength;
    std::vector<TagField> fields; // each name once, sorted by name
    std::vector<TagPicture> pictures;
    // Pictures past kMaxPictures, read and not kept.
    std::uint32_t picturesLeftOut = 0;
    // Names past kMaxWmaNames in an Ogg, which goes to a WMA: read and not
    // kept.
    std::uint32_t namesLeftOut = 0;
    // Values of one name past kMaxWmaValues in an Ogg: read and not kept,
    // counted by name (name, count), in name order.
    std::vector<std::pair<std::string, std::uint32_t>> valuesLeftOut;
    // Tags the input holds that no output can carry.
    std::vector<TagNote> notCarried;

    // What the reader saw of the audio, for the program to judge the
    // conversion by (not tags, but read in the same pass):
    // the audio stream is marked encrypted (DRM): what a decoder makes of it
    // is noise;
    bool protectedAudio = false;
    // the audio stream that the converter takes holds no audio packet, only
    // its headers (Ogg), or the file holds no data packet (ASF).
    bool noAudio = false;
    // The converted audio stream's header; nothing when the reader found no
    // audio stream whose header it knows.
    std::optional<AudioHeader> audio;

    // Drops the tags and pictures and what is said of them, keeping the
    // container and what was seen of the audio.
    void dropTags();
    // No tag to write (what is left out or not carried is said elsewhere).
    bool empty() const { return fields.empty() && pictures.empty(); }
    // The values of name, empty when there are none.
    const std::vector<std::string> &values(std::string_view name) const;
    bool operator==(const TagSet &) const = default;
};

// The most a serialised TagSet may take, pictures included.
inline constexpr std::size_t kTagSetLimit = 64u * 1024 * 1024;
// The same limit as it reads in messages.
inline constexpr const char *kTagSetLimitText = "64 MiB";

// How tonkari-tagreader ends: with the serialised TagSet on its standard
// output; with the reason the tags could not be read there instead, a NUL
// and the serialised TagSet of what was seen of the audio (no tags); or out
// of memory under its limit.
enum TagReaderExit : int {
    kTagReaderRead = 0,
    kTagReaderRefused = 2,
    kTagReaderOutOfMemory = 3,
};

// The size of serialise(tags), without making it.
std::size_t serialisedSize(const TagSet &tags);

// A simple length-prefixed binary form: a magic, the family, the declared
// length, the fields with their values, the pictures, the notes, the audio's
// flags and header, every count and length a 32-bit little-endian number. The caller keeps serialisedSize() within kTagSetLimit.
std::string serialise(const TagSet &tags);

// The TagSet of bytes made by serialise(); nothing when they are longer than
// kTagSetLimit or are not exactly one well-formed TagSet. Every count and
// length is checked against the bytes that remain before anything is
// reserved, so hostile bytes cost no more memory than their own size (as
// they come, a text's room is made once its length is read: at most the
// limit).
std::optional<TagSet> deserialise(std::string_view bytes);

// Reads a serialised TagSet as its bytes arrive (from a pipe): each value is
// made as its bytes come, so the bytes and the TagSet made of them are never
// both held whole, and a value of tens of MiB is held once. Bytes that do
// not begin as a TagSet are kept as they come instead (a refusal's reason
// before its TagSet), up to kTagSetLimit. Reads exactly as deserialise().
class TagSetReader
{
public:
    TagSetReader();
    ~TagSetReader();
    TagSetReader(const TagSetReader &) = delete;
    TagSetReader &operator=(const TagSetReader &) = delete;

    void append(std::string_view bytes);
    // All bytes have come, last the last of them: the TagSet they make, or
    // nothing. The reader starts again, empty.
    std::optional<TagSet> finish(std::string_view last = {});
    // Starts again, empty, whatever came.
    void reset();
    // The bytes appended since the start.
    std::size_t size() const;
    // The bytes appended, when they did not begin as a TagSet; else empty.
    std::string_view unread() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};
