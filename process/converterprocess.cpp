#include "converterprocess.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <utility>

#if defined(Q_OS_LINUX)
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>
#elif defined(Q_OS_WIN)
#include <qt_windows.h>
#endif

namespace {

#if defined(Q_OS_WIN)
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
#endif

// Ties the child's life to this program's, so a converter never goes on
// writing into the output folder after Tonkari was killed.
void tieToParent(QProcess &process)
{
#if defined(Q_OS_LINUX)
    const pid_t parent = getpid();
    process.setChildProcessModifier([parent] {
        // Runs in the child between fork and exec: async-signal-safe calls only.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
    });
#else
    Q_UNUSED(process);
#endif
}

void joinParentJob([[maybe_unused]] QProcess &process)
{
#if defined(Q_OS_WIN)
    HANDLE job = killOnCloseJob();
    HANDLE child = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, DWORD(process.processId()));
    if (job && child)
        AssignProcessToJobObject(job, child);
    if (child)
        CloseHandle(child);
#endif
}

// How long a killed child is waited for. One stuck in the kernel (a dead
// network share) may not go at once; the program must not hang on it.
constexpr int kReapWaitMs = 5000;

// Messages, each at the start of a line, with which ffmpeg says that its
// output could not be written or closed.
const QByteArray writeErrorMarkers[] = {"Error writing trailer of ", "Error closing file ",
                                        "av_interleaved_write_frame(): "};

} // namespace

QStringList systemSearchPath()
{
    return qEnvironmentVariable("PATH").split(QDir::listSeparator(), Qt::SkipEmptyParts);
}

QString findConverter(const QString &appDir, const QStringList &searchPath)
{
    const QDir dir(appDir);
#ifdef Q_OS_WIN
    Q_UNUSED(searchPath);
    static const char *const required[] = {"ffmpeg.exe", "swscale.dll", "avcodec.dll",
                                           "avformat.dll", "avutil.dll"};
    for (const char *name : required) {
        if (!QFileInfo(dir.filePath(QString::fromLatin1(name))).isFile())
            return {};
    }
    return dir.filePath(QStringLiteral("ffmpeg.exe"));
#else
    const QFileInfo local(dir.filePath(QStringLiteral("ffmpeg")));
    if (!appDir.isEmpty() && local.isFile() && local.isExecutable())
        return local.absoluteFilePath();
    if (searchPath.isEmpty())
        return {};
    return QStandardPaths::findExecutable(QStringLiteral("ffmpeg"), searchPath);
#endif
}

ConverterProcess::ConverterProcess(QObject *parent) : QObject(parent) {}

ConverterProcess::~ConverterProcess()
{
    release();
}

bool ConverterProcess::start(const QString &program, const QStringList &args)
{
    release();
    m_sinceRead = 0;
    m_lastChunk.clear();
    m_scanTail = "\n";
    m_writeError = false;
    m_startError.clear();
    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setProgram(program);
    process->setArguments(args);
    connect(process.get(), &QProcess::readyReadStandardOutput, this, &ConverterProcess::takeOutput);
    connect(process.get(), &QProcess::finished, this, &ConverterProcess::finished);
    tieToParent(*process);
    process->start(QIODevice::ReadWrite);
    if (!process->waitForStarted(-1)) {
        m_startError = process->errorString();
        return false;
    }
    joinParentJob(*process);
    m_process = std::move(process);
    return true;
}

void ConverterProcess::takeOutput()
{
    if (!m_process)
        return;
    const QByteArray data = m_process->readAllStandardOutput();
    if (data.isEmpty())
        return;
    scanForWriteError(data);
    // Keep the bytes from the last chunk boundary on; the boundary moves
    // only when the new bytes cross it.
    const qint64 before = m_sinceRead;
    m_sinceRead += data.size();
    const qint64 lastStart = ((m_sinceRead - 1) / FReadChunkSize) * FReadChunkSize;
    if (lastStart >= before)
        m_lastChunk = data.mid(lastStart - before);
    else
        m_lastChunk += data;
}

void ConverterProcess::scanForWriteError(const QByteArray &data)
{
    static const qsizetype longest = [] {
        qsizetype most = 0;
        for (const QByteArray &marker : writeErrorMarkers)
            most = std::max(most, marker.size());
        return most;
    }();
    const QByteArray text = m_scanTail + data;
    for (const QByteArray &marker : writeErrorMarkers) {
        if (text.contains('\n' + marker) || text.contains('\r' + marker))
            m_writeError = true;
    }
    m_scanTail = text.right(longest);
}

bool ConverterProcess::hasChild() const
{
    return m_process != nullptr;
}

bool ConverterProcess::isRunning() const
{
    return m_process && m_process->state() != QProcess::NotRunning;
}

bool ConverterProcess::succeeded() const
{
    return m_process && m_process->state() == QProcess::NotRunning
           && m_process->exitStatus() == QProcess::NormalExit && m_process->exitCode() == 0;
}

qint64 ConverterProcess::processId() const
{
    return m_process ? m_process->processId() : 0;
}

QString ConverterProcess::ReadPipeText()
{
    takeOutput();
    if (m_sinceRead == 0)
        return {};
    QByteArray last = std::exchange(m_lastChunk, QByteArray());
    m_sinceRead = 0;
    const qsizetype zero = last.indexOf('\0');
    if (zero >= 0)
        last.truncate(zero);
    return QString::fromLocal8Bit(last);
}

bool ConverterProcess::waitForEnd(int msecs)
{
    return m_process && m_process->waitForFinished(msecs);
}

bool ConverterProcess::terminate()
{
    if (!isRunning())
        return false;
    // An end that has happened but was not yet noticed is taken in first.
    if (m_process->waitForFinished(0))
        return false;
    m_process->kill();
    if (!m_process->waitForFinished(kReapWaitMs))
        return true;
    // A child that ended by itself just before the kill keeps its own result.
    return m_process->exitStatus() == QProcess::CrashExit;
}

void ConverterProcess::release()
{
    if (!m_process)
        return;
    disconnect(m_process.get(), nullptr, this, nullptr);
    terminate();
    m_process.reset();
}
