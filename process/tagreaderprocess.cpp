#include "tagreaderprocess.h"

#include "childlife.h"
#include "processreaper.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#if defined(Q_OS_WIN)
#include <qt_windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#if defined(Q_OS_LINUX)
#include <sys/syscall.h>
#endif
#endif

namespace {

// What the child may write beyond a TagSet of the limit: nothing.
constexpr qsizetype kLargestAnswer = qsizetype(kTagSetLimit);

QString mebibytes(qint64 bytes)
{
    return QString::number(bytes / (1024 * 1024));
}

// A time limit in whole seconds, rounded up.
int wholeSeconds(int milliseconds)
{
    return (milliseconds + 999) / 1000;
}

// Why a reader that ran out of its time limit gave no tags.
QString pastTimeLimit(int milliseconds)
{
    return QStringLiteral("reading the input's tags took more than %1 s").arg(wholeSeconds(milliseconds));
}

#if defined(Q_OS_WIN)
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
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof info);
    return job;
}
#endif

} // namespace

TagReaderProcess::TagReaderProcess(QObject *parent) : QObject(parent), m_program(defaultProgram())
{
    qRegisterMetaType<TagReadOutcome>();
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &TagReaderProcess::timeLimitReached);
}

TagReaderProcess::~TagReaderProcess()
{
    stop();
}

QString TagReaderProcess::defaultProgram()
{
#ifdef Q_OS_WIN
    const QString name = QStringLiteral("tonkari-tagreader.exe");
#else
    const QString name = QStringLiteral("tonkari-tagreader");
#endif
    const QDir appDir(QCoreApplication::applicationDirPath());
    const QString beside = appDir.filePath(name);
    if (QFileInfo(beside).isFile())
        return beside;
    return QDir::cleanPath(appDir.filePath(QStringLiteral("../libexec/tonkari/") + name));
}

void TagReaderProcess::setLimits(qint64 memoryBytes, int timeLimitMs)
{
    m_memoryLimit = memoryBytes;
    m_timeLimitMs = timeLimitMs;
}

void TagReaderProcess::start(const QString &path, const FileIdentity &identity)
{
    stop();
    ++m_run;
    m_output.clear();
    QString reason;
    m_input = identity.open(path, &reason);
    if (!m_input.isOpen()) {
        failLater(reason);
        return;
    }

    m_process = std::make_unique<QProcess>(this);
    m_process->setProgram(m_program);
    m_process->setStandardInputFile(QProcess::nullDevice());
    m_process->setStandardErrorFile(QProcess::nullDevice());
    const int seconds = wholeSeconds(m_timeLimitMs);
#if defined(Q_OS_WIN)
    const HANDLE input = m_input.native();
    SetHandleInformation(input, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    m_process->setCreateProcessArgumentsModifier([input](QProcess::CreateProcessArguments *args) {
        args->startupInfo->dwFlags |= STARTF_USESTDHANDLES;
        args->startupInfo->hStdInput = input;
    });
#else
    const int input = m_input.native();
    const rlim_t memory = rlim_t(m_memoryLimit);
    const rlim_t cpu = rlim_t(seconds);
    ChildLife::prepare(*m_process, [input, memory, cpu] {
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
#if defined(SYS_close_range)
        if (::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */) == 0)
            return;
#endif
        for (int fd = 3; fd < 4096; ++fd)
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    });
#endif
    connect(m_process.get(), &QProcess::readyReadStandardOutput, this, &TagReaderProcess::takeOutput);
    connect(m_process.get(), &QProcess::finished, this,
            [this](int exitCode, QProcess::ExitStatus status) { childEnded(exitCode, int(status)); });
    connect(m_process.get(), &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        const QString reason = QStringLiteral("the tag reader cannot be started: %1").arg(m_process->errorString());
        stop();
        failLater(reason);
    });
    m_process->start(QIODevice::ReadOnly);
    if (!m_process)
        return; // it failed to start, and that was reported
#if defined(Q_OS_WIN)
    // The handle is the child's now; the job holds the limits.
    SetHandleInformation(input, HANDLE_FLAG_INHERIT, 0);
    // Closing the job, in stop() or when this program ends however it
    // ends, kills a reader still in it.
    m_job = limitingJob(m_memoryLimit, seconds);
    if (m_job) {
        HANDLE child = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, DWORD(m_process->processId()));
        if (child) {
            AssignProcessToJobObject(m_job, child);
            CloseHandle(child);
        }
    }
#endif
    m_input.close();
    m_timer.start(m_timeLimitMs);
}

void TagReaderProcess::stop()
{
    m_timer.stop();
    m_input.close();
#if defined(Q_OS_WIN)
    if (m_job)
        CloseHandle(m_job);
    m_job = nullptr;
#endif
    if (!m_process)
        return;
    disconnect(m_process.get(), nullptr, this, nullptr);
    // Killed without waiting; it may be what is calling, so it goes later.
    ProcessReaper::reap(std::move(m_process));
}

void TagReaderProcess::timeLimitReached()
{
    if (!m_process)
        return;
    finishWith({false, {}, pastTimeLimit(m_timeLimitMs)});
}

void TagReaderProcess::takeOutput()
{
    if (!m_process)
        return;
    m_output += m_process->readAllStandardOutput();
    if (m_output.size() > kLargestAnswer)
        finishWith({false, {},
                    QStringLiteral("the input's tags take more than %1").arg(QLatin1String(kTagSetLimitText))});
}

void TagReaderProcess::childEnded(int exitCode, int exitStatus)
{
    takeOutput();
    if (!m_process)
        return;
    TagReadOutcome outcome;
    if (exitStatus == QProcess::NormalExit && exitCode == kTagReaderRead) {
        if (std::optional<TagSet> tags = deserialise(std::string_view(m_output.constData(), m_output.size()))) {
            outcome.ok = true;
            outcome.tags = std::move(*tags);
        } else {
            outcome.reason = QStringLiteral("the tag reader's answer cannot be read");
        }
    } else if (exitStatus == QProcess::NormalExit && exitCode == kTagReaderRefused) {
        outcome.reason = QString::fromUtf8(m_output.left(1000)).simplified();
    } else if (exitStatus == QProcess::NormalExit && exitCode == kTagReaderOutOfMemory) {
        outcome.reason = QStringLiteral("reading the input's tags needed more than %1 MiB").arg(mebibytes(m_memoryLimit));
#ifndef Q_OS_WIN
    } else if (exitStatus == QProcess::CrashExit && exitCode == SIGXCPU) {
        // Past its CPU time the system stops the reader.
        outcome.reason = pastTimeLimit(m_timeLimitMs);
#endif
    } else if (exitStatus == QProcess::CrashExit) {
        outcome.reason = QStringLiteral("the tag reader crashed (%1)").arg(exitCode);
    } else {
        outcome.reason = QStringLiteral("the tag reader failed (exit code %1)").arg(exitCode);
    }
    if (!outcome.ok && outcome.reason.isEmpty())
        outcome.reason = QStringLiteral("the tag reader gave no reason");
    finishWith(std::move(outcome));
}

void TagReaderProcess::finishWith(TagReadOutcome outcome)
{
    stop();
    m_output.clear();
    emit finished(outcome);
}

void TagReaderProcess::failLater(const QString &reason)
{
    const quint64 run = m_run;
    QMetaObject::invokeMethod(
        this,
        [this, run, reason] {
            if (run == m_run && !m_process)
                emit finished({false, {}, reason});
        },
        Qt::QueuedConnection);
}
