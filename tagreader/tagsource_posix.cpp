#include "tagsource.h"

#include <cerrno>
#include <climits>
#include <unistd.h>

std::size_t FileTagSource::read(char *data, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(m_fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += std::size_t(n);
    }
    return done;
}

bool FileTagSource::skip(std::uint64_t size)
{
    return size <= std::uint64_t(INT64_MAX) && ::lseek(m_fd, off_t(size), SEEK_CUR) >= 0;
}
