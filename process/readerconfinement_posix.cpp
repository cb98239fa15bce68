#include "readerconfinement.h"

#include "childlife.h"

#include <QProcess>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif

namespace {

// Every descriptor from 3 on closes on exec.
void closeOthersOnExec()
{
#if defined(SYS_close_range)
    if (::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */) == 0)
        return;
#endif
    for (int fd = 3; fd < 4096; ++fd)
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

} // namespace

void ReaderConfinement::prepare(QProcess &process, OpenedFile::Native input, qint64 memoryBytes, int cpuSeconds)
{
    const rlim_t memory = rlim_t(memoryBytes);
    const rlim_t cpu = rlim_t(cpuSeconds);
    ChildLife::prepare(process, [input, memory, cpu] {
        // The input becomes standard input, the limits are set, and every
        // other descriptor closes on exec.
        if (::dup2(input, 0) < 0)
            ::_exit(127);
        const rlimit addressSpace{memory, memory};
        const rlimit cpuTime{cpu, cpu + 1};
        const rlimit none{0, 0};
        if (::setrlimit(RLIMIT_AS, &addressSpace) != 0 || ::setrlimit(RLIMIT_CPU, &cpuTime) != 0
            || ::setrlimit(RLIMIT_CORE, &none) != 0 || ::setrlimit(RLIMIT_FSIZE, &none) != 0)
            ::_exit(127);
        closeOthersOnExec();
    });
}

bool ReaderConfinement::started(QProcess &, QString *)
{
    // The limits were set between fork and exec, before the reader ran.
    return true;
}

void ReaderConfinement::release()
{
}

bool ReaderConfinement::stoppedForCpuTime(int exitCode)
{
    return exitCode == SIGXCPU;
}

QString ReaderConfinement::programName()
{
    return QStringLiteral("tonkari-tagreader");
}
