#include "readerconfinement.h"

#include "childlife.h"

#include <QProcess>

#include <qt_windows.h>

namespace {

// A job for one reader: its memory and CPU time limited, the reader killed
// when the job's handle closes, at the latest when this program ends.
HANDLE limitingJob(qint64 memoryBytes, int seconds)
{
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job)
        return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info = {};
    info.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_PROCESS_MEMORY | JOB_OBJECT_LIMIT_PROCESS_TIME;
    info.ProcessMemoryLimit = SIZE_T(memoryBytes);
    info.BasicLimitInformation.PerProcessUserTimeLimit.QuadPart = LONGLONG(seconds) * 10000000;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof info)) {
        CloseHandle(job);
        return nullptr;
    }
    return job;
}

} // namespace

void ReaderConfinement::prepare(QProcess &process, OpenedFile::Native input, qint64 memoryBytes, int cpuSeconds)
{
    release();
    m_input = input;
    m_memoryBytes = memoryBytes;
    m_cpuSeconds = cpuSeconds;
    SetHandleInformation(input, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    process.setCreateProcessArgumentsModifier([input](QProcess::CreateProcessArguments *args) {
        // Suspended until it is in its job: no line of the reader runs
        // without its limits.
        args->flags |= CREATE_SUSPENDED;
        args->startupInfo->dwFlags |= STARTF_USESTDHANDLES;
        args->startupInfo->hStdInput = input;
    });
}

bool ReaderConfinement::started(QProcess &process, QString *reason)
{
    // The handle is the child's now; the job holds the limits.
    if (m_input != OpenedFile::kClosed)
        SetHandleInformation(m_input, HANDLE_FLAG_INHERIT, 0);
    m_input = OpenedFile::kClosed;
    // Closing the job, in release() or when this program ends however it
    // ends, kills a reader still in it.
    m_job = limitingJob(m_memoryBytes, m_cpuSeconds);
    return ChildLife::enterJob(process, m_job, reason);
}

void ReaderConfinement::release()
{
    if (m_job)
        CloseHandle(m_job);
    m_job = nullptr;
    m_input = OpenedFile::kClosed;
}

bool ReaderConfinement::stoppedForCpuTime(int)
{
    // The job ends such a reader as an exit, not a crash.
    return false;
}

QString ReaderConfinement::programName()
{
    return QStringLiteral("tonkari-tagreader.exe");
}
