#include "readerconfinement.h"

#include "childlife.h"

#include <QProcess>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>


void ReaderConfinement::prepare(QProcess &process, OpenedFile::Native input, qint64 memoryBytes, int cpuSeconds)
{
    const rlim_t memory = rlim_t(memoryBytes);
    const rlim_t cpu = rlim_t(cpuSeconds);
    ChildLife::prepare(process, [input, memory, cpu] {
        // The input becomes standard input and the limits are set (every
        // other descriptor closes on exec: ChildLife).
        if (::dup2(input, 0) < 0)
            ::_exit(127);
        const rlimit addressSpace{memory, memory};
        const rlimit cpuTime{cpu, cpu + 1};
        const rlimit none{0, 0};
        if (::setrlimit(RLIMIT_AS, &addressSpace) != 0 || ::setrlimit(RLIMIT_CPU, &cpuTime) != 0
            || ::setrlimit(RLIMIT_CORE, &none) != 0 || ::setrlimit(RLIMIT_FSIZE, &none) != 0)
            ::_exit(127);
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
