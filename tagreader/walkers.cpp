#include "walkers.h"

#include <algorithm>

std::uint64_t littleEndian(const char *bytes, int size)
{
    std::uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | std::uint8_t(bytes[i]);
    return value;
}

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

// --- ASF ---------------------------------------------------------------------

namespace asf {


WalkStep readHeader(TagSource &source, Header &header)
{
    char head[30];
    const std::size_t got = source.read(head, sizeof head);
    if (got == 0)
        return WalkStep::End;
    if (got < sizeof head || !std::equal(kHeader.begin(), kHeader.end(), head))
        return WalkStep::Damaged;
    header.size = littleEndian(head + 16, 8);
    header.objects = std::uint32_t(littleEndian(head + 24, 4));
    return header.size < sizeof head ? WalkStep::Damaged : WalkStep::Found;
}

WalkStep ObjectWalker::next(TagSource &source, ObjectHead &head)
{
    if (m_remaining == 0)
        return WalkStep::End;
    if (m_remaining < 24)
        return WalkStep::Damaged;
    char raw[24];
    if (!source.readExactly(raw, sizeof raw))
        return WalkStep::Damaged;
    std::copy_n(raw, 16, head.id.begin());
    const std::uint64_t size = littleEndian(raw + 16, 8);
    if (size < 24 || size > m_remaining)
        return WalkStep::Damaged;
    m_remaining -= size;
    head.bodySize = size - 24;
    return WalkStep::Found;
}

} // namespace asf

// --- Ogg ---------------------------------------------------------------------

namespace ogg {

int PageHead::packetsEnded() const
{
    return int(std::count_if(lacing.begin(), lacing.end(), [](char lace) { return std::uint8_t(lace) < 255; }));
}

WalkStep nextPage(TagSource &source, PageHead &page)
{
    char head[kPageHeadSize];
    const std::size_t got = source.read(head, sizeof head);
    if (got == 0)
        return WalkStep::End;
    if (got < sizeof head || std::string_view(head, 5) != std::string_view("OggS\0", 5))
        return WalkStep::Damaged;
    page.flags = std::uint8_t(head[5]);
    page.granule = std::int64_t(littleEndian(head + 6, 8));
    page.serial = std::uint32_t(littleEndian(head + 14, 4));
    page.sequence = std::uint32_t(littleEndian(head + 18, 4));
    page.lacing.resize(std::uint8_t(head[26]));
    if (!source.readExactly(page.lacing.data(), page.lacing.size()))
        return WalkStep::Damaged;
    page.bodySize = 0;
    for (const char lace : page.lacing)
        page.bodySize += std::uint8_t(lace);
    page.raw.assign(head, sizeof head);
    page.raw += page.lacing;
    return WalkStep::Found;
}

std::uint32_t pageChecksum(std::string_view page)
{
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t r = i << 24;
            for (int k = 0; k < 8; ++k)
                r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
            t[i] = r;
        }
        return t;
    }();
    std::uint32_t crc = 0;
    for (const char c : page)
        crc = (crc << 8) ^ table[((crc >> 24) ^ std::uint8_t(c)) & 0xFF];
    return crc;
}

void renumberPage(std::string &page, std::uint32_t sequence)
{
    if (page.size() < kPageHeadSize)
        return;
    for (int i = 0; i < 4; ++i) {
        page[std::size_t(18 + i)] = char(sequence >> (8 * i));
        page[std::size_t(22 + i)] = 0;
    }
    const std::uint32_t crc = pageChecksum(page);
    for (int i = 0; i < 4; ++i)
        page[std::size_t(22 + i)] = char(crc >> (8 * i));
}

std::size_t commentPrefixSize(Codec codec)
{
    switch (codec) {
    case Codec::Vorbis:
        return 7;
    case Codec::Opus:
        return 8;
    case Codec::Flac:
        return 4;
    case Codec::Speex:
    case Codec::Other:
        break;
    }
    return 0;
}

StreamInfo identify(std::string_view packet)
{
    const auto startsWith = [packet](std::string_view head) { return packet.substr(0, head.size()) == head; };
    const auto byte = [packet](std::size_t i) { return std::uint32_t(std::uint8_t(packet[i])); };
    const auto le = [packet](std::size_t at, int size) { return littleEndian(packet.data() + at, size); };
    StreamInfo info;
    if (startsWith("\x01vorbis") && packet.size() >= 16) {
        info = {Codec::Vorbis, int(byte(11)), double(le(12, 4)), 0, 3};
    } else if (startsWith("OpusHead") && packet.size() >= 19) {
        info = {Codec::Opus, int(byte(9)), 48000, double(le(10, 2)), 2};
    } else if (startsWith("Speex   ") && packet.size() >= 52) {
        info = {Codec::Speex, int(std::min<std::uint64_t>(le(48, 4), 255)), double(le(36, 4)), 0, 2};
    } else if (startsWith("\x7F" "FLAC") && packet.size() >= 30 && packet.substr(9, 4) == "fLaC") {
        // STREAMINFO after its 4-byte block header: the rate is the 20 bits
        // after 10 bytes of block and frame sizes, then 3 bits of channels.
        const double rate = double((byte(27) << 12) | (byte(28) << 4) | (byte(29) >> 4));
        info = {Codec::Flac, int((byte(29) >> 1) & 7) + 1, rate, 0, 1 + int(byte(7) << 8 | byte(8))};
    }
    return info;
}

void LengthCounter::page(const PageHead &head, std::string_view firstPacket)
{
    if (head.beginsStream()) {
        // A stream that begins after others have carried data opens the
        // next link of a chain.
        if (m_linkHasData) {
            m_done += linkLength();
            m_link.clear();
            m_linkHasData = false;
        }
        const StreamInfo info = identify(firstPacket);
        // A link of more streams than any real file has is no audio file.
        // A stream of rate 0 has no length to give.
        if (info.codec != Codec::Other && info.rate > 0 && m_link.size() < 256)
            m_link.push_back({head.serial, info.rate, info.skip, -1});
    } else {
        m_linkHasData = true;
    }
    if (head.granule < 0)
        return;
    for (Stream &stream : m_link) {
        if (stream.serial == head.serial) {
            stream.lastGranule = head.granule;
            m_any = true;
        }
    }
}

double LengthCounter::linkLength() const
{
    double longest = 0;
    for (const Stream &stream : m_link) {
        if (stream.lastGranule >= 0)
            longest = std::max(longest, (double(stream.lastGranule) - stream.skip) / stream.rate);
    }
    return longest;
}

std::optional<double> LengthCounter::seconds() const
{
    if (!m_any)
        return std::nullopt;
    return m_done + linkLength();
}

} // namespace ogg
