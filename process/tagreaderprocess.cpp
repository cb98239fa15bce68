#include "tagreaderprocess.h"

#include "processreaper.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>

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
    m_confinement.prepare(*m_process, m_input.native(), m_memoryLimit, seconds);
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
    QString why;
    if (!m_confinement.started(*m_process, &why)) {
        stop();
        failLater(QStringLiteral("the tag reader cannot be confined: %1").arg(why));
        return;
    }
    m_input.close();
    m_timer.start(m_timeLimitMs);
}

void TagReaderProcess::stop()
{
    // A failure queued before the stop is never reported after it.
    ++m_run;
    m_timer.stop();
    m_input.close();
    m_confinement.release();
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
        const qsizetype end = m_output.indexOf('\0');
        outcome.reason = QString::fromUtf8(m_output.left(std::min<qsizetype>(end < 0 ? m_output.size() : end, 1000)))
                             .simplified();
        // What was seen of the audio stands without the tags.
        if (end >= 0) {
            if (std::optional<TagSet> facts = deserialise(std::string_view(m_output.constData() + end + 1,
                                                                           std::size_t(m_output.size() - end - 1))))
                outcome.tags = std::move(*facts);
        }
    } else if (exitStatus == QProcess::NormalExit && exitCode == kTagReaderOutOfMemory) {
        outcome.reason = QStringLiteral("reading the input's tags needed more than %1 MiB").arg(mebibytes(m_memoryLimit));
    } else if (exitStatus == QProcess::CrashExit && ReaderConfinement::stoppedForCpuTime(exitCode)) {
        outcome.reason = pastTimeLimit(m_timeLimitMs);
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
    report(std::move(outcome));
}

void TagReaderProcess::report(TagReadOutcome outcome)
{
    m_outcome = std::move(outcome);
    emit finished(m_outcome);
    m_outcome = {};
}

void TagReaderProcess::failLater(const QString &reason)
{
    const quint64 run = m_run;
    QMetaObject::invokeMethod(
        this,
        [this, run, reason] {
            if (run == m_run && !m_process)
                report({false, {}, reason});
        },
        Qt::QueuedConnection);
}
