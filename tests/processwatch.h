#pragma once

// Looking at other processes by id in tests, on Linux and on Windows.

#include <QDir>
#include <QFile>
#include <QList>
#include <QtGlobal>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#else
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

// A process started by someone else, watched by id. Destroying the watch
// kills the process if it is still there, so a failing test leaves no
// hanging child behind.
class ProcessWatch
{
public:
    explicit ProcessWatch(qint64 pid)
    {
        if (pid <= 0)
            return;
#ifdef Q_OS_WIN
        m_handle = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, DWORD(pid));
        m_goneAlready = !m_handle;
#else
        m_pidfd = int(syscall(SYS_pidfd_open, pid_t(pid), 0));
        m_goneAlready = m_pidfd < 0 && errno == ESRCH;
#endif
    }
    ProcessWatch(const ProcessWatch &) = delete;
    ProcessWatch &operator=(const ProcessWatch &) = delete;
    ~ProcessWatch()
    {
#ifdef Q_OS_WIN
        if (m_handle) {
            TerminateProcess(m_handle, 1);
            CloseHandle(m_handle);
        }
#else
        if (m_pidfd >= 0) {
            syscall(SYS_pidfd_send_signal, m_pidfd, SIGKILL, nullptr, 0);
            close(m_pidfd);
        }
#endif
    }
    // Whether the process could be watched at all (or was gone already).
    bool valid() const { return m_goneAlready || isOpen(); }
    // True once the process has ended, waiting at most timeoutMs; the wait
    // does not run the event loop.
    bool gone(int timeoutMs = 5000) const
    {
        if (!isOpen())
            return m_goneAlready;
#ifdef Q_OS_WIN
        return WaitForSingleObject(m_handle, DWORD(timeoutMs)) == WAIT_OBJECT_0;
#else
        pollfd ended{m_pidfd, POLLIN, 0};
        return poll(&ended, 1, timeoutMs) == 1;
#endif
    }

private:
#ifdef Q_OS_WIN
    bool isOpen() const { return m_handle != nullptr; }
    HANDLE m_handle = nullptr;
#else
    bool isOpen() const { return m_pidfd >= 0; }
    int m_pidfd = -1;
#endif
    bool m_goneAlready = false;
};

#ifdef Q_OS_LINUX
// The ids of this process's children, running or not yet reaped.
inline QList<qint64> childProcessIds()
{
    QList<qint64> ids;
    for (const QString &task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile children(QStringLiteral("/proc/self/task/%1/children").arg(task));
        if (!children.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &id : children.readAll().split(' ')) {
            if (!id.trimmed().isEmpty())
                ids << id.trimmed().toLongLong();
        }
    }
    return ids;
}
#endif

// True when no process has the id any more (it ended and was reaped).
inline bool processGone(qint64 pid)
{
#ifdef Q_OS_WIN
    HANDLE handle = OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid));
    if (!handle)
        return true;
    const bool ended = WaitForSingleObject(handle, 0) == WAIT_OBJECT_0;
    CloseHandle(handle);
    return ended;
#else
    return ::kill(pid_t(pid), 0) == -1 && errno == ESRCH;
#endif
}

#ifdef Q_OS_UNIX
// Sends a signal to a process; 0 when it was sent.
inline int sendSignal(qint64 pid, int signal)
{
    return ::kill(pid_t(pid), signal);
}
#endif

// How many files, pipes and other handles this process holds open.
inline int openHandleCount()
{
#ifdef Q_OS_WIN
    DWORD count = 0;
    GetProcessHandleCount(GetCurrentProcess(), &count);
    return int(count);
#else
    return int(QDir(QStringLiteral("/proc/self/fd")).count());
#endif
}
