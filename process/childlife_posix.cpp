#include "childlife.h"

#include <QProcess>

#include <fcntl.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif

#if defined(Q_OS_LINUX)
#include <csignal>
#include <sys/prctl.h>
#endif

namespace {

// Every descriptor from 3 on closes on exec: a child gets the standard
// streams and what inChild hands it, whatever another thread of this program
// opened without the mark meanwhile.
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

void ChildLife::prepare(QProcess &process, std::function<void()> inChild)
{
    const pid_t parent = getpid();
    process.setChildProcessModifier([parent, inChild = std::move(inChild)] {
        // Runs in the child between fork and exec: async-signal-safe calls only.
        closeOthersOnExec();
        if (inChild)
            inChild();
        // A process group of its own: the signals a terminal sends to its
        // foreground group (Ctrl+C, Ctrl+\, a hang-up) reach this program
        // alone, which then ends the child itself. A child that got the
        // terminal's SIGINT too would end on its own, and its row be judged
        // failed instead of stopped.
        setpgid(0, 0);
#if defined(Q_OS_LINUX)
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
#else
        (void)parent;
#endif
    });
}

bool ChildLife::adopt(QProcess &, QString *)
{
    // Tied between fork and exec, before the program ran.
    return true;
}
