// tonkari-tagreader: reads the file open as its standard input and writes
// what it holds to its standard output, serialised (see tagset.h): its
// container, the length its headers declare, its tags and pictures (or why
// they cannot be read, with what was seen of the audio). It is
// the only part of Tonkari that parses an input's bytes, and runs as a
// child of its own under the limits TagReaderProcess sets: a fault in it, or
// an input that would cost unbounded time or memory, ends this child alone.

#include "readerstdio.h"
#include "tagread.h"
#include "tagset.h"

#include <cstdlib>
#include <new>

int main()
{
    // Running out of memory under the limit is an answer of its own.
    std::set_new_handler([] { std::_Exit(kTagReaderOutOfMemory); });
    prepareStandardStreams();
    FileTagSource source(0);
    TagReadResult result = readTagSet(source);
    if (result.reason.empty() && serialisedSize(result.tags) > kTagSetLimit)
        result.reason = std::string("the input's tags take more than ") + kTagSetLimitText;
    if (!result.reason.empty()) {
        // The reason, then what was seen of the audio without the tags.
        result.tags.dropTags();
        return writeToStandardOutput(result.reason + '\0' + serialise(result.tags)) ? kTagReaderRefused : 1;
    }
    return writeToStandardOutput(serialise(result.tags)) ? kTagReaderRead : 1;
}
