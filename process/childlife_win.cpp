#include "childlife.h"

#include <QProcess>

#include <qt_windows.h>

namespace {

// A job that kills every process in it when its last handle closes, which
// happens at the latest when this program ends, however it ends.
HANDLE killOnCloseJob()
{
    static const HANDLE job = [] {
        HANDLE handle = CreateJobObjectW(nullptr, nullptr);
        if (handle) {
            JOBOBJECT_EXTENDED_LIMIT_INFORMATION info = {};
            info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
            SetInformationJobObject(handle, JobObjectExtendedLimitInformation, &info, sizeof info);
        }
        return handle;
    }();
    return job;
}

} // namespace

void ChildLife::prepare(QProcess &, std::function<void()>) {}

void ChildLife::adopt(QProcess &process)
{
    HANDLE job = killOnCloseJob();
    HANDLE child = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, DWORD(process.processId()));
    if (job && child)
        AssignProcessToJobObject(job, child);
    if (child)
        CloseHandle(child);
}
