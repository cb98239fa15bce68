#include "readerstdio.h"

#include <cerrno>
#include <unistd.h>

void prepareStandardStreams()
{
#if defined(__linux__)
    // Nothing but the standard streams is of use here.
    ::close_range(3, ~0U, 0);
#endif
}

bool writeToStandardOutput(const std::string &bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(1, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}
