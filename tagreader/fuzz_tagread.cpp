// libFuzzer target: the tag reader on arbitrary bytes, and the parser of the
// reader's answer. Besides the sanitizers' findings it checks that what is
// read stays within the limit and survives serialisation unchanged.
// Built with -DTONKARI_FUZZ=ON by clang; scripts/fuzz.sh builds and runs it.
#include "tagread.h"
#include "tagset.h"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    MemoryTagSource source(bytes);
    const TagReadResult result = readTagSet(source);
    if (result.reason.empty()) {
        if (serialisedSize(result.tags) > kTagSetLimit)
            std::abort();
        const std::string serialised = serialise(result.tags);
        if (serialised.size() != serialisedSize(result.tags) || deserialise(serialised) != result.tags)
            std::abort();
    } else if (!result.tags.empty()) {
        std::abort();
    }
    const std::optional<TagSet> parsed = deserialise(bytes);
    if (parsed && serialise(*parsed) != bytes)
        std::abort();
    // The same bytes as a pipe gives them, in runs of a length the bytes
    // choose, read alike.
    TagSetReader reader;
    const std::size_t run = size > 0 ? 1 + data[0] % 13 : 1;
    for (std::size_t at = 0; at < size; at += run)
        reader.append(bytes.substr(at, run));
    if (reader.finish() != parsed)
        std::abort();
    return 0;
}
