#include "childprocess.h"

#include "processreaper.h"

#include <QProcess>

#include <utility>

namespace {

const int registered = qRegisterMetaType<ProcessResult>();

} // namespace

ChildProcess::ChildProcess(QObject *parent) : QObject(parent)
{
    Q_UNUSED(registered);
}

ChildProcess::~ChildProcess()
{
    kill();
}

void ChildProcess::start(Launch launch)
{
    kill();
    const quint64 run = ++m_run;
    m_running = true;
    m_refused.clear();
    m_process = std::make_unique<QProcess>();
    QProcess *process = m_process.get();
    process->setProgram(launch.program);
    process->setArguments(launch.arguments);
    if (launch.mergeErrors)
        process->setProcessChannelMode(QProcess::MergedChannels);
    else
        process->setStandardErrorFile(QProcess::nullDevice());
    if (!launch.openInput)
        process->setStandardInputFile(QProcess::nullDevice());
    connect(process, &QProcess::readyReadStandardOutput, this, [this, run] { takeOutput(run); });
    if (launch.started) {
        connect(process, &QProcess::started, this, [this, process, started = std::move(launch.started)] {
            QString why;
            // The check kills a child it refuses; its end then reports why.
            if (!started(*process, &why))
                m_refused = why.isEmpty() ? QStringLiteral("the child was refused") : why;
        });
    }
    // Queued: an end is reported outside QProcess's own signal emission
    // (and outside start(), where a failed start may be reported at once),
    // so a receiver may start or kill again.
    connect(process, &QProcess::finished, this, [this, run] { deliver(run); }, Qt::QueuedConnection);
    connect(process, &QProcess::errorOccurred, this, [this, run](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            QMetaObject::invokeMethod(this, [this, run] { deliver(run); }, Qt::QueuedConnection);
    });
    if (launch.prepare)
        launch.prepare(*process);
    process->start(launch.openInput ? QIODevice::ReadWrite : QIODevice::ReadOnly);
}

void ChildProcess::failToStart(const QString &reason)
{
    kill();
    const quint64 run = ++m_run;
    m_running = true;
    m_refused = reason;
    QMetaObject::invokeMethod(this, [this, run] { deliver(run); }, Qt::QueuedConnection);
}

void ChildProcess::takeOutput(quint64 run)
{
    if (run != m_run || !m_process)
        return;
    const QByteArray data = m_process->readAllStandardOutput();
    if (!data.isEmpty() && m_observer)
        m_observer(data);
}

qint64 ChildProcess::processId() const
{
    return m_process ? m_process->processId() : 0;
}

void ChildProcess::deliver(quint64 run)
{
    if (run != m_run || !m_running || (m_process && m_process->state() != QProcess::NotRunning))
        return;
    if (const std::optional<ProcessResult> result = endOfRun())
        emit done(*result);
}

std::optional<ProcessResult> ChildProcess::endOfRun()
{
    // What the child wrote last still reaches the observer, which may
    // kill the run.
    if (m_process)
        takeOutput(m_run);
    if (!m_running)
        return std::nullopt;
    ProcessResult result;
    if (!m_refused.isEmpty()) {
        result.errorString = m_refused;
    } else if (m_process->error() == QProcess::FailedToStart) {
        result.errorString = m_process->errorString();
    } else {
        result.exitCode = m_process->exitCode();
        if (m_process->exitStatus() != QProcess::NormalExit)
            result.outcome = ProcessResult::Outcome::Crashed;
        else if (result.exitCode != 0)
            result.outcome = ProcessResult::Outcome::FinishedWithError;
        else
            result.outcome = ProcessResult::Outcome::Success;
    }
    detach();
    return result;
}

std::optional<ProcessResult> ChildProcess::takeEndIfEnded()
{
    if (!m_running)
        return std::nullopt;
    // An end that has happened but was not yet noticed is taken in; this
    // does not wait for a child that still runs. What it queues belongs to
    // this run, which ends here.
    if (m_process && m_process->state() != QProcess::NotRunning && !m_process->waitForFinished(0))
        return std::nullopt;
    return endOfRun();
}

void ChildProcess::detach(std::function<void()> afterEnd)
{
    m_running = false;
    if (!m_process) {
        if (afterEnd)
            afterEnd();
        return;
    }
    // The process object goes without waiting (an ended child is gone at
    // once); it may be what is calling, so the reaper deletes it later.
    m_process->disconnect(this);
    ProcessReaper::reap(std::move(m_process), std::move(afterEnd));
}

void ChildProcess::kill(std::function<void()> afterEnd)
{
    detach(std::move(afterEnd));
}
