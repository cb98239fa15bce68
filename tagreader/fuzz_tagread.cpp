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
    if (const std::optional<TagSet> parsed = deserialise(bytes)) {
        if (serialise(*parsed) != bytes)
            std::abort();
    }
    return 0;
}
