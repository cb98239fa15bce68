#include "tagreaderprocess.h"


#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>

namespace {

// What the child may write beyond a TagSet of the limit: nothing.
constexpr std::size_t kLargestAnswer = kTagSetLimit;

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

} // namespace

TagReaderProcess::TagReaderProcess(QObject *parent) : QObject(parent), m_program(defaultProgram())
{
    qRegisterMetaType<TagReadOutcome>();
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &TagReaderProcess::timeLimitReached);
    m_child.setOutputObserver([this](QByteArrayView data) { takeOutput(data); });
    connect(&m_child, &ChildProcess::done, this, &TagReaderProcess::childEnded);
}

TagReaderProcess::~TagReaderProcess()
{
    stop();
}

QString TagReaderProcess::defaultProgram()
{
    const QString name = ReaderConfinement::programName();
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
    m_output.reset();
    Result<OpenedFile> input = identity.open(path);
    if (!input) {
        m_failureWorded = true;
        m_child.failToStart(input.reason());
        return;
    }
    m_input = std::move(*input);
    m_failureWorded = false;
    const int seconds = wholeSeconds(m_timeLimitMs);
    ChildProcess::Launch launch;
    launch.program = m_program;
    launch.mergeErrors = false;
    launch.openInput = false;
    launch.prepare = [this, seconds](QProcess &process) {
        m_confinement.prepare(process, m_input.native(), m_memoryLimit, seconds);
    };
    launch.started = [this](QProcess &process, QString *reason) {
        QString why;
        const bool confined = m_confinement.started(process, &why);
        // The child has its own now; this program's goes (a child that
        // never starts has it closed by stop()).
        m_input.close();
        if (confined)
            return true;
        m_failureWorded = true;
        *reason = QStringLiteral("the tag reader cannot be confined: %1").arg(why);
        return false;
    };
    m_child.start(std::move(launch));
    m_timer.start(m_timeLimitMs);
}

void TagReaderProcess::stop()
{
    m_timer.stop();
    m_input.close();
    m_confinement.release();
    // Killed without waiting; nothing of this run is reported after it.
    m_child.kill();
}

void TagReaderProcess::timeLimitReached()
{
    if (!m_child.isRunning())
        return;
    finishWith({false, {}, pastTimeLimit(m_timeLimitMs)});
}

void TagReaderProcess::takeOutput(QByteArrayView data)
{
    m_output.append(std::string_view(data.data(), std::size_t(data.size())));
    if (m_output.size() > kLargestAnswer)
        finishWith({false, {},
                    QStringLiteral("the input's tags take more than %1").arg(QLatin1String(kTagSetLimitText))});
}

void TagReaderProcess::childEnded(const ProcessResult &result)
{
    const int exitCode = result.exitCode;
    TagReadOutcome outcome;
    if (result.outcome == ProcessResult::Outcome::FailedToStart) {
        outcome.reason = m_failureWorded ? result.errorString
                                         : QStringLiteral("the tag reader cannot be started: %1").arg(result.errorString);
    } else if (result.outcome != ProcessResult::Outcome::Crashed && exitCode == kTagReaderRead) {
        if (std::optional<TagSet> tags = m_output.finish()) {
            outcome.ok = true;
            outcome.tags = std::move(*tags);
        } else {
            outcome.reason = QStringLiteral("the tag reader's answer cannot be read");
        }
    } else if (result.outcome != ProcessResult::Outcome::Crashed && exitCode == kTagReaderRefused) {
        // A refusal's answer holds no tags: small enough to read whole.
        const std::string_view output = m_output.unread();
        const std::size_t end = output.find('\0');
        outcome.reason = QString::fromUtf8(output.data(), qsizetype(std::min<std::size_t>(std::min(end, output.size()), 1000)))
                             .simplified();
        // What was seen of the audio stands without the tags.
        if (end != std::string::npos) {
            if (std::optional<TagSet> facts = deserialise(output.substr(end + 1)))
                outcome.tags = std::move(*facts);
        }
    } else if (result.outcome != ProcessResult::Outcome::Crashed && exitCode == kTagReaderOutOfMemory) {
        outcome.reason = QStringLiteral("reading the input's tags needed more than %1 MiB").arg(mebibytes(m_memoryLimit));
    } else if (result.outcome == ProcessResult::Outcome::Crashed && ReaderConfinement::stoppedForCpuTime(exitCode)) {
        outcome.reason = pastTimeLimit(m_timeLimitMs);
    } else if (result.outcome == ProcessResult::Outcome::Crashed) {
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
    m_output.reset();
    m_outcome = std::move(outcome);
    emit finished(m_outcome);
    m_outcome = {};
}
