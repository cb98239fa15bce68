#include "tagsource.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <io.h>

std::size_t FileTagSource::read(char *data, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const int n = ::_read(m_fd, data + done, unsigned(std::min<std::size_t>(size - done, 1 << 30)));
        if (n <= 0)
            break;
        done += std::size_t(n);
    }
    return done;
}

bool FileTagSource::skip(std::uint64_t size)
{
    return size <= std::uint64_t(INT64_MAX) && ::_lseeki64(m_fd, static_cast<__int64>(size), SEEK_CUR) >= 0;
}
