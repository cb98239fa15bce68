#include "converterprocess.h"

#include "childlife.h"
#include "processreaper.h"

#include <QDir>
#include <QProcess>

#include <utility>

namespace {

const int registered = qRegisterMetaType<ProcessResult>();

} // namespace

QStringList systemSearchPath()
{
    return qEnvironmentVariable("PATH").split(QDir::listSeparator(), Qt::SkipEmptyParts);
}

ConverterProcess::ConverterProcess(QObject *parent) : QObject(parent)
{
    Q_UNUSED(registered);
}

ConverterProcess::~ConverterProcess()
{
    kill();
}

void ConverterProcess::start(const QString &program, const QStringList &args, const QList<OpenedFile::Native> &inherit)
{
    kill();
    m_process = std::make_unique<QProcess>();
    QProcess *process = m_process.get();
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setProgram(program);
    process->setArguments(args);
    connect(process, &QProcess::readyReadStandardOutput, this, &ConverterProcess::takeOutput);
    m_untied.clear();
    // A child that cannot be tied to this program is killed before it runs
    // and ends as one that could not start.
    connect(process, &QProcess::started, this, [this, process] {
        QString why;
        if (!ChildLife::adopt(*process, &why))
            m_untied = QStringLiteral("the converter cannot be tied to Tonkari: %1").arg(why);
    });
    // Queued: an end is delivered outside QProcess's own signal emission
    // (and outside start(), where a failed start may be reported at once),
    // so a receiver may start or kill again.
    connect(process, &QProcess::finished, this, &ConverterProcess::deliverEnd, Qt::QueuedConnection);
    connect(process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            QMetaObject::invokeMethod(this, &ConverterProcess::deliverStartFailure, Qt::QueuedConnection);
    });
    ChildLife::prepare(*process, [inherit] {
        for (const OpenedFile::Native file : inherit)
            inheritInChild(file);
    });
    process->start(QIODevice::ReadWrite);
}

void ConverterProcess::takeOutput()
{
    if (!m_process)
        return;
    const QByteArray data = m_process->readAllStandardOutput();
    if (!data.isEmpty() && m_observer)
        m_observer(data);
}

qint64 ConverterProcess::processId() const
{
    return m_process ? m_process->processId() : 0;
}

ProcessResult ConverterProcess::endResult() const
{
    ProcessResult result;
    if (!m_untied.isEmpty()) {
        result.errorString = m_untied;
        return result;
    }
    if (m_process->exitStatus() != QProcess::NormalExit) {
        result.outcome = ProcessResult::Outcome::Crashed;
        return result;
    }
    result.exitCode = m_process->exitCode();
    if (result.exitCode != 0)
        result.outcome = ProcessResult::Outcome::FinishedWithError;
    else
        result.outcome = ProcessResult::Outcome::Success;
    return result;
}

void ConverterProcess::deliverEnd()
{
    if (!m_process || m_process->state() != QProcess::NotRunning)
        return;
    // What the child wrote last still reaches the observer.
    takeOutput();
    const ProcessResult result = endResult();
    detach();
    emit done(result);
}

void ConverterProcess::deliverStartFailure()
{
    if (!m_process || m_process->error() != QProcess::FailedToStart || m_process->state() != QProcess::NotRunning)
        return;
    ProcessResult result;
    result.errorString = m_process->errorString();
    detach();
    emit done(result);
}

std::optional<ProcessResult> ConverterProcess::takeEndIfEnded()
{
    if (!m_process)
        return std::nullopt;
    // An end that has happened but was not yet noticed is taken in; this
    // does not wait for a child that still runs.
    if (m_process->state() != QProcess::NotRunning && !m_process->waitForFinished(0))
        return std::nullopt;
    if (m_process->error() == QProcess::FailedToStart) {
        ProcessResult result;
        result.errorString = m_process->errorString();
        detach();
        return result;
    }
    takeOutput();
    const ProcessResult result = endResult();
    detach();
    return result;
}

void ConverterProcess::detach(std::function<void()> afterEnd)
{
    // The pipe text of the last chunk stays readable; the process object
    // goes without waiting (an ended child is gone at once).
    if (!m_process) {
        if (afterEnd)
            afterEnd();
        return;
    }
    m_process->disconnect(this);
    ProcessReaper::reap(std::move(m_process), std::move(afterEnd));
}

void ConverterProcess::kill(std::function<void()> afterEnd)
{
    detach(std::move(afterEnd));
}
