#include "childlife.h"

#include <QProcess>

#include <qt_windows.h>
#include <tlhelp32.h>

namespace {

// A job that kills every process in it when its last handle closes, which
// happens at the latest when this program ends, however it ends. Null when
// the system gives none (a child is then not run).
HANDLE killOnCloseJob()
{
    static const HANDLE job = [] {
        HANDLE handle = CreateJobObjectW(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION info = {};
        info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (handle && !SetInformationJobObject(handle, JobObjectExtendedLimitInformation, &info, sizeof info)) {
            CloseHandle(handle);
            handle = nullptr;
        }
        return handle;
    }();
    return job;
}

// Lets the one thread of a child started suspended run.
bool resume(DWORD processId)
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return false;
    bool resumed = false;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (bool more = Thread32First(snapshot, &entry); more && !resumed; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != processId)
            continue;
        HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID);
        if (thread) {
            resumed = ResumeThread(thread) != DWORD(-1);
            CloseHandle(thread);
        }
    }
    CloseHandle(snapshot);
    return resumed;
}

QString systemReason(const char *what, DWORD error)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), qt_error_string(int(error)));
}

} // namespace

bool ChildLife::enterJob(QProcess &process, void *job, QString *reason)
{
    // Qt holds the child's process handle until it is reaped, so its id
    // names no other process meanwhile.
    const DWORD id = DWORD(process.processId());
    HANDLE child = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, id);
    bool ok = false;
    if (!child)
        *reason = systemReason("the child cannot be held", GetLastError());
    else if (!job)
        *reason = QStringLiteral("the system gives no job object to hold the child in");
    else if (!AssignProcessToJobObject(job, child))
        *reason = systemReason("the child cannot be put in its job object", GetLastError());
    else if (!resume(id))
        *reason = systemReason("the child cannot be let run", GetLastError());
    else
        ok = true;
    if (!ok && child)
        TerminateProcess(child, 1);
    if (child)
        CloseHandle(child);
    if (!ok && !child)
        process.kill();
    return ok;
}

void ChildLife::prepare(QProcess &process, std::function<void()>)
{
    // Suspended until it is in its job: a converter never runs untied.
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments *args) { args->flags |= CREATE_SUSPENDED; });
}

bool ChildLife::adopt(QProcess &process, QString *reason)
{
    return enterJob(process, killOnCloseJob(), reason);
}
