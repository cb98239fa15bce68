// libFuzzer target: the ASF and Ogg walkers alone, on arbitrary bytes, read
// the way the reader and the writer read them. Besides the sanitizers'
// findings it checks the walkers' promises: every step moves forward through
// what it reads, a walk ends within as many steps as its input can hold
// heads, no size exceeds what holds it, and the length counted from Ogg pages
// is a finite number of seconds, never below zero.
// Built with -DTONKARI_FUZZ=ON by clang; scripts/fuzz.sh builds and runs it.
#include "walkers.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

// A broken promise: which one, then the finding.
void check(bool holds, int line = __builtin_LINE())
{
    if (!holds) {
        std::fprintf(stderr, "%s:%d: check failed\n", __FILE__, line);
        std::abort();
    }
}

// Walks bytes as the objects of one ASF container (the header's objects, a
// header extension's data) of the given room, and each object's body as a
// container of its own down to a few levels: real files nest only once, but
// each level is the same walker on other bytes.
void walkAsfObjects(std::string_view bytes, std::uint64_t room, int depth)
{
    MemoryTagSource source(bytes);
    asf::ObjectWalker walker(room);
    std::size_t steps = 0;
    for (;;) {
        const std::size_t before = source.rest().size();
        const std::uint64_t roomBefore = walker.remaining();
        asf::ObjectHead head;
        const WalkStep step = walker.next(source, head);
        if (step != WalkStep::Found) {
            check(step != WalkStep::End || roomBefore == 0);
            return;
        }
        // One head read, its object within the room that was left.
        check(before - source.rest().size() == 24);
        check(head.bodySize <= roomBefore - 24);
        check(walker.remaining() == roomBefore - 24 - head.bodySize);
        // Each step takes a head of 24 bytes from the input.
        check(++steps <= bytes.size() / 24);
        const std::string_view body = source.rest().substr(0, std::size_t(std::min<std::uint64_t>(head.bodySize, source.rest().size())));
        if (depth > 0) {
            // A header extension's objects follow its 22 bytes of own fields.
            if (head.id == asf::kHeaderExtension && body.size() >= 22)
                walkAsfObjects(body.substr(22), head.bodySize - 22, depth - 1);
            else
                walkAsfObjects(body, head.bodySize, depth - 1);
        }
        if (!source.skip(head.bodySize)) {
            check(source.rest().empty());
            return;
        }
        check(before - source.rest().size() == 24 + head.bodySize);
    }
}

// The reader's way into an ASF file: the header's head, then its objects.
void walkAsf(std::string_view bytes)
{
    MemoryTagSource source(bytes);
    asf::Header header;
    const WalkStep step = asf::readHeader(source, header);
    check((step == WalkStep::End) == bytes.empty());
    if (step != WalkStep::Found)
        return;
    check(bytes.size() - source.rest().size() == 30);
    check(header.size >= 30);
    walkAsfObjects(source.rest(), header.size - 30, 2);
}

// The pages of bytes in order, as the reader and the writer walk an Ogg
// file: each page's head, its body, the length counted over them, and each
// page renumbered as the writer renumbers the pages after a header that grew.
void walkOgg(std::string_view bytes)
{
    MemoryTagSource source(bytes);
    ogg::LengthCounter length;
    std::size_t steps = 0;
    for (;;) {
        const std::size_t before = source.rest().size();
        ogg::PageHead head;
        const WalkStep step = ogg::nextPage(source, head);
        if (step != WalkStep::Found) {
            check((step == WalkStep::End) == (before == 0));
            break;
        }
        check(head.lacing.size() <= 255);
        check(head.raw.size() == ogg::kPageHeadSize + head.lacing.size());
        check(before - source.rest().size() == head.raw.size());
        check(head.raw == bytes.substr(bytes.size() - before, head.raw.size()));
        check(head.bodySize <= 255 * head.lacing.size());
        check(head.packetsEnded() >= 0 && std::size_t(head.packetsEnded()) <= head.lacing.size());
        check(++steps <= bytes.size() / ogg::kPageHeadSize);

        const std::string_view body = source.rest().substr(0, std::size_t(std::min<std::uint64_t>(head.bodySize, source.rest().size())));
        const ogg::StreamInfo info = ogg::identify(body);
        if (info.codec != ogg::Codec::Other)
            check(std::isfinite(info.rate) && info.rate >= 0 && std::isfinite(info.skip) && info.skip >= 0);
        length.page(head, body);
        if (!source.skip(head.bodySize)) {
            check(source.rest().empty());
            break;
        }
        check(before - source.rest().size() == head.raw.size() + head.bodySize);

        // Renumbered, the page keeps its size and everything but its
        // sequence number and checksum, and walks again to the new number.
        std::string page = head.raw + std::string(body);
        const std::uint32_t sequence = head.sequence ^ 0x5A5A5A5Au;
        ogg::renumberPage(page, sequence);
        check(page.size() == head.raw.size() + body.size());
        check(page.compare(0, 18, head.raw, 0, 18) == 0 && page.compare(26, std::string::npos, head.raw + std::string(body), 26) == 0);
        std::string zeroed = page;
        zeroed.replace(22, 4, 4, '\0');
        const std::uint32_t crc = ogg::pageChecksum(zeroed);
        for (int i = 0; i < 4; ++i)
            check(std::uint8_t(page[std::size_t(22 + i)]) == std::uint8_t(crc >> (8 * i)));
        MemoryTagSource again(page);
        ogg::PageHead renumbered;
        check(ogg::nextPage(again, renumbered) == WalkStep::Found && renumbered.sequence == sequence &&
              renumbered.bodySize == head.bodySize);
    }
    if (const std::optional<double> seconds = length.seconds())
        check(std::isfinite(*seconds) && *seconds >= 0);

    // A page cut short is left as it is.
    std::string cut(bytes.substr(0, ogg::kPageHeadSize - 1));
    const std::string before = cut;
    ogg::renumberPage(cut, 1);
    check(cut == before);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    walkAsf(bytes);
    // The writer walks a header's objects from their start, with the whole
    // rest as their room.
    walkAsfObjects(bytes, bytes.size(), 1);
    walkOgg(bytes);
    // Every identification is only as good as the bytes it was given.
    ogg::identify(bytes);
    return 0;
}
