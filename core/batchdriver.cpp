#include "batchdriver.h"

#include "filesize.h"
#include "outputnaming.h"
#include "progress.h"
#include "tagcopy.h"
#include "textutil.h"
#include "windowoperations.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>

namespace {

QString cantConvert(const QString &name)
{
    return QStringLiteral("Can't convert \"%1\".").arg(name);
}

} // namespace

// One slot for a running child: the row it converts, the output reserved for
// it and the child itself.
struct BatchDriver::Job {
    ConverterProcess process;
    ReservedFile output;
    int row = -1;
    QString name;
    bool active = false;
    // The child's end was notified while the driver was busy.
    bool endPending = false;
};

BatchDriver::BatchDriver(WindowOperations &window, QObject *parent)
    : QObject(parent), FAppDir(QCoreApplication::applicationDirPath()),
      converterSearchPath(systemSearchPath()), m_window(window)
{
    setMaxJobs(1);
}

BatchDriver::~BatchDriver() = default;

ConverterProcess &BatchDriver::process()
{
    return m_jobs.front()->process;
}

void BatchDriver::setMaxJobs(int jobs)
{
    m_maxJobs = std::clamp(jobs, 1, kMaxJobs);
    // Slots are only ever added, so a job in use is never destroyed under a
    // handler that is still working on it.
    while (int(m_jobs.size()) < m_maxJobs) {
        auto job = std::make_unique<Job>();
        Job *slot = job.get();
        // Queued, so the end is handled outside QProcess's own signal
        // emission and may release the process object.
        connect(&slot->process, &ConverterProcess::finished, this, [this, slot] { childFinishedNotified(*slot); },
                Qt::QueuedConnection);
        m_jobs.push_back(std::move(job));
    }
}

template <typename Body> void BatchDriver::guarded(Body body)
{
    struct Reset {
        bool &flag;
        ~Reset() { flag = false; }
    };
    {
        FInTimer = true;
        Reset reset{FInTimer};
        body();
    }
    // Ends notified while the body ran are handled now, once each.
    for (bool again = true; again && !FInTimer;) {
        again = false;
        for (const auto &job : m_jobs) {
            if (job->endPending) {
                job->endPending = false;
                again = true;
                handleEndIfEnded(*job);
            }
        }
    }
}

int BatchDriver::activeJobs() const
{
    return int(std::count_if(m_jobs.begin(), m_jobs.end(), [](const auto &job) { return job->active; }));
}

BatchDriver::Job *BatchDriver::freeJob()
{
    for (int i = 0; i < m_maxJobs; ++i) {
        if (!m_jobs[i]->active)
            return m_jobs[i].get();
    }
    return nullptr;
}

void BatchDriver::setTimer(bool enabled)
{
    m_timerOn = enabled;
    m_window.setTimerEnabled(enabled);
}

void BatchDriver::ConvertButtonClick()
{
    if (m_batchRunning || m_window.rowCount() == 0)
        return;
    const QString folder = trimControls(m_window.outputFolder());
    m_window.setOutputFolder(folder);
    if (folder.isEmpty()) {
        m_window.ShowMessage(QStringLiteral("Please select a output folder."));
        return;
    }
    if (!QFileInfo(folder).isDir()) {
        m_window.ShowMessage(QStringLiteral("Directory \"%1\" don't exists.").arg(folder));
        return;
    }
    m_converter = findConverter(FAppDir, converterSearchPath);
    if (m_converter.isEmpty()) {
        m_window.ShowMessage(QStringLiteral("Deocder files missed, software need re-install."));
        return;
    }
    for (int row = 0; row < m_window.rowCount(); ++row)
        m_window.setRowOutput(row, QString());
    m_batchRunning = true;
    m_stopRequested = false;
    m_startFailed = false;
    m_nextRow = 0;
    guarded([this] { startNext(); });
}

// Starts rows in list order while a slot is free. A row whose output cannot
// be named fails on the spot and the next one is tried; the batch ends when
// nothing runs and nothing is left to start.
void BatchDriver::startNext()
{
    while (m_batchRunning && !m_stopRequested && !m_startFailed && m_nextRow < m_window.rowCount()) {
        Job *job = freeJob();
        if (!job)
            return;
        const int row = m_nextRow++;
        FCurrentIndex = row;
        FCurrentName = m_window.rowCaption(row);
        const QString input = m_window.rowPath(row);
        const QString folder = m_window.outputFolder();
        const bool wmaToOgg = m_window.wmaToOgg();
        // The name is taken by creating the file, so neither a link planted at
        // it nor a file made there after the look is ever written through.
        bool refused = false;
        FCurrentOutput = MakeOutputFileName(input, folder, wmaToOgg, [job, &refused](const QString &path) {
            switch (job->output.reserve(path)) {
            case ReservedFile::Result::Reserved:
                return NameTry::Accepted;
            case ReservedFile::Result::Taken:
                return NameTry::Taken;
            case ReservedFile::Result::Failed:
                break;
            }
            refused = true;
            return NameTry::Refused;
        }, maxOutputSuffix);
        if (FCurrentOutput.isEmpty()) {
            if (refused)
                emit outputNotWritable(row, folder, job->output.errorString());
            job->output.release();
            failRow(row, FCurrentName);
            continue;
        }
        job->row = row;
        job->name = FCurrentName;
        if (!StartConvert(*job, converterArguments(input, FCurrentOutput, wmaToOgg)))
            return;
    }
    if (m_batchRunning && activeJobs() == 0)
        endBatch();
}

void BatchDriver::failRow(int row, const QString &name)
{
    if (m_window.logPanelVisible())
        m_window.hideLogPanel();
    emit rowFinished(row, QString());
    m_window.ShowMessage(cantConvert(name));
}

void BatchDriver::endBatch()
{
    FCurrentOutput.clear();
    FCurrentIndex = -1;
    m_batchRunning = false;
    if (m_timerOn)
        setTimer(false);
    m_window.SetControlsEnabled(true);
    emit batchEnded();
}

bool BatchDriver::StartConvert(Job &job, const QStringList &args)
{
    m_window.setLogPanelCaption(QStringLiteral("Start to convert \"%1\" ...").arg(job.name));
    if (!m_window.logPanelVisible()) {
        m_window.SetControlsEnabled(false);
        m_window.processMessages();
    }
    if (m_stopRequested) {
        job.output.remove();
        return false;
    }
    if (job.process.start(m_converter, args)) {
        job.active = true;
        if (!m_timerOn)
            setTimer(true);
        emit rowStarted(job.row);
        return true;
    }
    // The reservation is ours and still empty.
    job.output.remove();
    m_startFailed = true;
    emit startFailed(job.process.startError());
    if (activeJobs() > 0) {
        // The children already running finish and are judged; then it ends.
        m_window.ShowMessage(QStringLiteral("Can't start convert process."));
        return false;
    }
    m_batchRunning = false;
    if (m_window.logPanelVisible())
        m_window.SetControlsEnabled(true);
    m_window.ShowMessage(QStringLiteral("Can't start convert process."));
    emit batchEnded();
    return false;
}

void BatchDriver::TimerTimer()
{
    if (FInTimer)
        return;
    guarded([this] {
        m_window.processMessages();
        for (const auto &slot : m_jobs) {
            Job &job = *slot;
            if (!job.active || m_stopRequested)
                continue;
            const QString text = job.process.ReadPipeText();
            if (!text.isEmpty())
                progressStep(job, text);
            else if (!job.process.isRunning())
                childEnded(job);
        }
    });
}

void BatchDriver::childFinishedNotified(Job &job)
{
    if (FInTimer) {
        job.endPending = true;
        return;
    }
    guarded([this, &job] { handleEndIfEnded(job); });
}

void BatchDriver::handleEndIfEnded(Job &job)
{
    if (!job.active || job.process.isRunning())
        return;
    // What the child wrote last is still shown before the row is judged.
    const QString text = job.process.ReadPipeText();
    if (!text.isEmpty())
        progressStep(job, text);
    if (job.active && !m_stopRequested)
        childEnded(job);
}

void BatchDriver::progressStep(Job &job, const QString &text)
{
    if (!m_window.logPanelVisible()) {
        m_window.SetControlsEnabled(false);
        m_window.processMessages();
    }
    if (!m_window.logPanelVisible() || !job.active)
        return;
    if (const auto size = progressSizeText(text)) {
        m_window.setLogPanelCaption(QStringLiteral("Converting \"%1\" ... %2").arg(job.name, *size));
        emit rowProgress(job.row, *size);
    }
}

void BatchDriver::childEnded(Job &job)
{
    const bool exitedCleanly = job.process.succeeded() && !job.process.reportedWriteError();
    job.process.release();
    job.active = false;
    if (activeJobs() == 0)
        setTimer(false);
    judge(job, exitedCleanly, false);
    startNext();
}

void BatchDriver::judge(Job &job, bool exitedCleanly, bool quiet)
{
    const QString output = job.output.path();
    const bool stillOurs = job.output.isStillAt();
    if (exitedCleanly && stillOurs && GetFileSizeOf(output) > 0) {
        job.output.release();
        // Good audio stays converted whatever becomes of its tags.
        QString reason;
        if (!copyTags(m_window.rowPath(job.row), output, &reason))
            emit tagsNotCopied(job.row, reason);
        m_window.setRowOutput(job.row, fileNamePart(output));
        emit rowFinished(job.row, output);
        return;
    }
    if (exitedCleanly && !stillOurs) {
        // The name now holds someone else's file (the folder was moved or
        // repointed meanwhile): neither it nor ours is touched.
        job.output.release();
    } else {
        // Empty or cut short: the file this child wrote, and only that file,
        // goes.
        job.output.remove();
    }
    if (quiet)
        emit rowFinished(job.row, QString());
    else
        failRow(job.row, job.name);
}

void BatchDriver::stop()
{
    if (!m_batchRunning)
        return;
    m_stopRequested = true;
    for (const auto &slot : m_jobs) {
        Job &job = *slot;
        if (!job.active)
            continue;
        const bool stopped = job.process.terminate();
        const bool exitedCleanly = !stopped && job.process.succeeded() && !job.process.reportedWriteError();
        job.process.release();
        job.active = false;
        judge(job, exitedCleanly, true);
    }
    endBatch();
}

void BatchDriver::terminateChild()
{
    for (const auto &slot : m_jobs) {
        Job &job = *slot;
        if (job.active && job.process.terminate())
            job.output.remove();
    }
}
