#include "childlife.h"

#include <QProcess>

#if defined(Q_OS_LINUX)
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>
#endif

void ChildLife::prepare(QProcess &process, std::function<void()> inChild)
{
#if defined(Q_OS_LINUX)
    const pid_t parent = getpid();
    process.setChildProcessModifier([parent, inChild = std::move(inChild)] {
        // Runs in the child between fork and exec: async-signal-safe calls only.
        if (inChild)
            inChild();
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
    });
#else
    if (inChild)
        process.setChildProcessModifier(std::move(inChild));
#endif
}

void ChildLife::adopt(QProcess &) {}
