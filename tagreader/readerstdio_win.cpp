#include "readerstdio.h"

#include <algorithm>
#include <fcntl.h>
#include <io.h>

void prepareStandardStreams()
{
    ::_setmode(0, _O_BINARY);
    ::_setmode(1, _O_BINARY);
}

bool writeToStandardOutput(const std::string &bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const int n = ::_write(1, bytes.data() + done, unsigned(std::min<std::size_t>(bytes.size() - done, 1 << 20)));
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}
