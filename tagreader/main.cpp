// tonkari-tagreader: reads the tags of the file open as its standard input
// and writes them to its standard output, serialised (see tagset.h). It is
// the only part of Tonkari that parses an input's tag bytes, and runs as a
// child of its own under the limits TagReaderProcess sets: a fault in it, or
// an input that would cost unbounded time or memory, ends this child alone.

#include "tagread.h"
#include "tagset.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <cerrno>
#include <unistd.h>
#endif

namespace {

bool writeAll(const std::string &bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
#ifdef _WIN32
        const int n = ::_write(1, bytes.data() + done, unsigned(std::min<std::size_t>(bytes.size() - done, 1 << 20)));
#else
        const ssize_t n = ::write(1, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
#endif
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

} // namespace

int main()
{
    // Running out of memory under the limit is an answer of its own.
    std::set_new_handler([] { ::_exit(kTagReaderOutOfMemory); });
#ifdef _WIN32
    ::_setmode(0, _O_BINARY);
    ::_setmode(1, _O_BINARY);
#elif defined(__linux__)
    // Nothing but the standard streams is of use here.
    ::close_range(3, ~0U, 0);
#endif
    FileTagSource source(0);
    TagReadResult result = readTagSet(source);
    if (result.reason.empty() && serialisedSize(result.tags) > kTagSetLimit)
        result.reason = std::string("the input's tags take more than ") + kTagSetLimitText;
    if (!result.reason.empty())
        return writeAll(result.reason) ? kTagReaderRefused : 1;
    return writeAll(serialise(result.tags)) ? kTagReaderRead : 1;
}
