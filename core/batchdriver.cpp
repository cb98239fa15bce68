#include "batchdriver.h"

#include "container.h"
#include "converterarguments.h"
#include "filesize.h"
#include "inputlength.h"
#include "outputnaming.h"
#include "progress.h"
#include "reservedfile.h"
#include "tagcopy.h"
#include "tagnames.h"
#include "tagreaderprocess.h"
#include "textutil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <filesystem>
#include <numeric>

namespace {

const int registered = qRegisterMetaType<RowResult>();

QString cantConvert(const QString &name)
{
    return QStringLiteral("Can't convert \"%1\".").arg(name);
}

// Why a child that ended did not convert its row, in words for the user.
QString failureReason(const ProcessResult &result)
{
    switch (result.outcome) {
    case ProcessResult::Outcome::Success:
        break;
    case ProcessResult::Outcome::FinishedWithError:
        return QStringLiteral("the converter ended with code %1").arg(result.exitCode);
    case ProcessResult::Outcome::WriteError:
        return QStringLiteral("the converter could not write the output");
    case ProcessResult::Outcome::Crashed:
        return QStringLiteral("the converter was stopped");
    case ProcessResult::Outcome::FailedToStart:
        return result.errorString;
    }
    return {};
}

// A length as a message gives it: seconds below a minute, else a clock.
QString lengthText(double seconds)
{
    if (seconds < 60)
        return QStringLiteral("%1 s").arg(seconds, 0, 'f', 1);
    return clockText(qint64(seconds + 0.5));
}

// How much shorter than its input an output may be and still count as
// whole: encoders pad and trim by a frame or so at each end, and a damaged
// packet that the converter reads past costs a fraction of a second (an
// ASF packet holds up to about half a second); an input cut short or a
// stream the converter stops reading loses more.
double lengthTolerance(double seconds)
{
    return 1.0 + seconds * 0.005;
}

// What the converted input's own headers say, read once after its
// conversion: what it holds, and its length where they give one.
struct InputHeaders {
    bool read = false;
    Container container = Container::Other;
    std::optional<double> declaredLength;
};

// Reads them from the very file that was converted: whatever else stands at
// the path now could block or never end.
InputHeaders readInputHeaders(const FileIdentity &identity, const QString &input)
{
    InputHeaders headers;
    OpenedFile opened = identity.open(input);
    QFile file;
    if (!opened.isOpen() || !file.open(opened.takeDescriptor(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return headers;
    headers.read = true;
    headers.container = containerOf(file);
    headers.declaredLength = declaredLength(file);
    return headers;
}

// Why a conversion that ended well is not whole, or empty when it is: it
// holds no audio, or falls short of the input's length. The length is what
// the input's own headers say (declared) where they say more (a cut WMA, a
// chained Ogg whose later links the converter drops), else what the
// converter measured.
QString incompleteOutput(const ConverterOutputScanner &scan, const std::optional<double> &declared)
{
    const std::optional<double> reached = scan.reachedTime();
    if (scan.finalAudioBytes() == 0 && (!reached || *reached <= 0))
        return QStringLiteral("the output holds no audio");
    if (!reached)
        return {};
    std::optional<double> length;
    if (const auto duration = scan.inputDuration(); duration && !scan.durationEstimated())
        length = duration;
    if (declared && (!length || *declared > *length))
        length = declared;
    if (!length || *reached >= *length - lengthTolerance(*length))
        return {};
    // The converter saw the input end early, or stopped reading it.
    const bool inputEndsEarly = scan.durationEstimated() || (declared && scan.inputDuration()
                                                                 && *scan.inputDuration() < *declared - lengthTolerance(*declared)
                                                                 && scan.lastError().isEmpty());
    if (inputEndsEarly)
        return QStringLiteral("the input ends after %1 of %2").arg(lengthText(*reached), lengthText(*length));
    QString reason = QStringLiteral("the output is %1 of the input's %2").arg(lengthText(*reached), lengthText(*length));
    if (!scan.lastError().isEmpty())
        reason += QStringLiteral(" (%1)").arg(scan.lastError());
    return reason;
}

} // namespace

DriverConfig DriverConfig::system()
{
    return {QCoreApplication::applicationDirPath(), systemSearchPath(), kMaxOutputSuffix};
}

void BatchRequest::addRow(const QString &path)
{
    rows.append({path, fileNamePart(path), QString()});
}

// One slot for a child: the row it converts, the output reserved for it and
// the child itself.
struct BatchDriver::Job {
    enum class State {
        Free,       // no row
        Converting, // the child was started for row; its end is awaited
        ReadingTags // converted; the input's tags are being read in a child
    };

    ConverterProcess process;
    // The input as it was when its conversion started; every later open of
    // it goes through this, so nothing put at its path meanwhile is read.
    FileIdentity input;
    TagReaderProcess tagReader;
    // Whether the converted input may carry tags (it is ASF or Ogg), and the
    // row's result while they are read.
    bool inputHasTags = false;
    RowResult converted;
    std::unique_ptr<ReservedFile> output = std::make_unique<ReservedFile>();
    // What the converter says of the input's length, how far it got and why
    // it failed; all of its output passes through.
    ConverterOutputScanner scan;
    State state = State::Free;
    int row = -1;
};

BatchDriver::BatchDriver(const DriverConfig &config, QObject *parent) : QObject(parent), m_config(config)
{
    Q_UNUSED(registered);
}

// Children still running are killed and their partial outputs removed once
// they are gone; nothing is reported.
BatchDriver::~BatchDriver()
{
    for (auto &reserved : m_reserved) {
        if (reserved)
            reserved->remove();
    }
    for (const auto &job : m_jobs) {
        if (job->state != Job::State::Converting)
            continue;
        if (job->process.takeEndIfEnded()) {
            // Ended by itself: its output is left as it is.
            job->output->release();
            continue;
        }
        std::shared_ptr<ReservedFile> partial(std::move(job->output));
        job->process.kill([partial] { partial->remove(); });
    }
}

int BatchDriver::runningCount() const
{
    return int(std::count_if(m_jobs.begin(), m_jobs.end(),
                             [](const auto &job) { return job->state != Job::State::Free; }));
}

BatchDriver::Job *BatchDriver::freeJob()
{
    for (int i = 0; i < m_request.jobs; ++i) {
        if (m_jobs[i]->state == Job::State::Free)
            return m_jobs[i].get();
    }
    return nullptr;
}

bool BatchDriver::start(const BatchRequest &request)
{
    if (m_batchRunning || request.rows.isEmpty())
        return false;
    const QString folder = trimControls(request.outputFolder);
    if (folder.isEmpty()) {
        emit message(-1, QStringLiteral("Please select a output folder."));
        return false;
    }
    if (!QFileInfo(folder).isDir()) {
        emit message(-1, QStringLiteral("Directory \"%1\" don't exists.").arg(folder));
        return false;
    }
    m_converter = findConverter(m_config.appDir, m_config.searchPath);
    if (m_converter.isEmpty()) {
        emit message(-1, QStringLiteral("Deocder files missed, software need re-install."));
        return false;
    }
    m_request = request;
    m_request.outputFolder = folder;
    m_request.jobs = std::clamp(request.jobs, 1, kMaxJobs);
    // Slots are only ever added, so a job in use is never destroyed under a
    // handler that is still working on it.
    while (int(m_jobs.size()) < m_request.jobs) {
        auto job = std::make_unique<Job>();
        Job *slot = job.get();
        slot->process.setOutputObserver([slot](QByteArrayView bytes) { slot->scan.feed(bytes); });
        connect(&slot->tagReader, &TagReaderProcess::finished, this,
                [this, slot](const TagReadOutcome &outcome) { tagsRead(*slot, outcome); });
        connect(&slot->process, &ConverterProcess::done, this,
                [this, slot](const ProcessResult &result) { childDone(*slot, result); });
        m_jobs.push_back(std::move(job));
    }
    m_batchRunning = true;
    m_stopRequested = false;
    m_startFailed = false;
    m_held = false;
    const int rows = int(m_request.rows.size());
    m_order.resize(rows);
    std::iota(m_order.begin(), m_order.end(), 0);
    if (m_request.largestFirst && m_request.jobs > 1) {
        std::vector<qint64> sizes(rows);
        for (int row = 0; row < rows; ++row)
            sizes[row] = GetFileSizeOf(m_request.rows.at(row).path);
        std::stable_sort(m_order.begin(), m_order.end(), [&sizes](int a, int b) { return sizes[a] > sizes[b]; });
    }
    m_nextStart = 0;
    m_nextReserve = 0;
    m_reserved.clear();
    m_reserved.resize(rows);
    m_finished.assign(rows, false);
    emit batchStarted();
    startNext();
    return true;
}

void BatchDriver::hold()
{
    m_held = true;
}

void BatchDriver::resume()
{
    if (!m_held)
        return;
    m_held = false;
    startNext();
}

// Takes the row's output name by creating the file, so neither a link
// planted at it nor a file made there after the look is ever written
// through. False when the row cannot have an output; it has failed then.
bool BatchDriver::reserveOutput(int row)
{
    const BatchRow &input = m_request.rows.at(row);
    FCurrentIndex = row;
    FCurrentName = input.caption;
    QString folder = m_request.outputFolder;
    if (!input.outputSubfolder.isEmpty()) {
        folder = QDir::toNativeSeparators(QDir(folder).filePath(input.outputSubfolder));
        std::error_code error;
        std::filesystem::create_directories(std::filesystem::path(folder.toStdU16String()), error);
        if (error) {
            // A folder that cannot be made below the output folder is the
            // output folder refusing the file.
            RowResult result;
            result.outputRefused = true;
            result.outputFolder = folder;
            result.reason = QString::fromLocal8Bit(error.message());
            finishRow(row, result);
            return false;
        }
    }
    bool refused = false;
    auto output = std::make_unique<ReservedFile>();
    FCurrentOutput = MakeOutputFileName(input.path, folder, m_request.wmaToOgg,
                                        [&output, &refused](const QString &path) {
        switch (output->reserve(path)) {
        case ReservedFile::Result::Reserved:
            return NameTry::Accepted;
        case ReservedFile::Result::Taken:
            return NameTry::Taken;
        case ReservedFile::Result::Failed:
            break;
        }
        refused = true;
        return NameTry::Refused;
    }, m_config.maxOutputSuffix);
    if (!FCurrentOutput.isEmpty()) {
        m_reserved[row] = std::move(output);
        return true;
    }
    RowResult result;
    if (refused) {
        result.outputRefused = true;
        result.outputFolder = folder;
        result.reason = output->errorString();
    } else {
        result.reason = QStringLiteral("every output name up to \"-%1\" is taken").arg(m_config.maxOutputSuffix);
    }
    output->release();
    finishRow(row, result);
    return false;
}

// The row to start next, passing over rows that have already finished;
// -1 when none is left.
int BatchDriver::nextRowToStart()
{
    while (m_nextStart < qsizetype(m_order.size()) && m_finished[m_order[m_nextStart]])
        ++m_nextStart;
    return m_nextStart < qsizetype(m_order.size()) ? m_order[m_nextStart] : -1;
}

// Starts rows while a slot is free and the batch is neither held nor
// stopping, first taking the output names of every row up to the one that
// starts. A row whose output cannot be named fails on the spot. Every emit
// may run code that holds or stops the batch, so the loop looks again each
// time round.
void BatchDriver::startNext()
{
    while (m_batchRunning && !m_held && !m_stopRequested && !m_startFailed) {
        const int row = nextRowToStart();
        if (row < 0)
            break;
        Job *job = freeJob();
        if (!job)
            return;
        if (m_nextReserve <= row) {
            if (!reserveOutput(m_nextReserve++)) {
                // The next row is tried from the event loop, so a stop is
                // seen even while row after row fails.
                QMetaObject::invokeMethod(this, &BatchDriver::startNext, Qt::QueuedConnection);
                return;
            }
            continue;
        }
        ++m_nextStart;
        job->output = std::move(m_reserved[row]);
        StartConvert(*job, row);
    }
    endBatchIfDone();
}

void BatchDriver::StartConvert(Job &job, int row)
{
    FCurrentIndex = row;
    FCurrentName = m_request.rows.at(row).caption;
    FCurrentOutput = job.output->path();
    job.row = row;
    job.state = Job::State::Converting;
    const QString input = m_request.rows.at(row).path;
    job.input = FileIdentity();
    job.input.record(input);
    job.scan = ConverterOutputScanner({QStringLiteral("file:") + input, QStringLiteral("file:") + FCurrentOutput});
    job.process.start(m_converter, converterArguments(input, FCurrentOutput, m_request.wmaToOgg));
    emit rowStarted(row, FCurrentOutput);
}

void BatchDriver::TimerTimer()
{
    for (const auto &slot : m_jobs) {
        Job &job = *slot;
        if (job.state != Job::State::Converting || m_stopRequested)
            continue;
        const QString text = job.process.ReadPipeText();
        if (!text.isEmpty()) {
            showProgress(job, text);
        } else if (const auto result = job.process.takeEndIfEnded()) {
            childDone(job, *result);
        }
    }
}

void BatchDriver::showProgress(Job &job, const QString &text)
{
    const auto size = progressSizeText(text);
    if (!size)
        return;
    int percent = -1;
    const auto duration = job.scan.inputDuration();
    const auto reached = job.scan.reachedTime();
    if (duration && *duration > 0 && !job.scan.durationEstimated() && reached)
        percent = int(std::clamp(*reached / *duration * 100.0, 0.0, 100.0));
    emit rowProgress(job.row, *size, percent);
}

void BatchDriver::childDone(Job &job, const ProcessResult &result)
{
    if (job.state != Job::State::Converting)
        return;
    if (result.outcome == ProcessResult::Outcome::FailedToStart) {
        // The reservation is ours and still empty.
        job.output->remove();
        const bool first = !m_startFailed;
        m_startFailed = true;
        RowResult row;
        row.outcome = RowResult::Outcome::CouldNotStart;
        row.reason = result.errorString;
        const int index = job.row;
        job.state = Job::State::Free;
        m_finished[index] = true;
        emit rowFinished(index, row);
        // With nothing else running the batch is over before it is said.
        endBatchIfDone();
        if (first)
            emit message(index, QStringLiteral("Can't start convert process."));
        return;
    }
    job.scan.finish();
    // What the child wrote last is still shown before the row is judged.
    const QString text = job.process.ReadPipeText();
    if (!text.isEmpty())
        showProgress(job, text);
    const RowResult row = judge(job, result);
    if (row.converted() && startTagRead(job, row))
        return;
    finishJob(job, row);
    startNext();
}

RowResult BatchDriver::judge(Job &job, const ProcessResult &result)
{
    RowResult row;
    const QString input = m_request.rows.at(job.row).path;
    const QString output = job.output->path();
    const bool stillOurs = job.output->isStillAt();
    if (result.succeeded() && stillOurs && GetFileSizeOf(output) > 0) {
        const InputHeaders headers = readInputHeaders(job.input, input);
        // An input that cannot be read again goes to the tag reader, which
        // says why.
        job.inputHasTags = !headers.read || headers.container != Container::Other;
        if (const QString shortfall = incompleteOutput(job.scan, headers.declaredLength); !shortfall.isEmpty()) {
            job.output->remove();
            row.reason = shortfall;
            return row;
        }
        // Held until the input's tags are read: what they show of the audio
        // may still fail the row (finishJob() lets go of it).
        row.outcome = RowResult::Outcome::Converted;
        row.output = output;
        return row;
    }
    if (result.succeeded() && !stillOurs) {
        // The name now holds someone else's file (the folder was moved or
        // repointed meanwhile): neither it nor ours is touched.
        job.output->release();
        row.reason = QStringLiteral("the output file was moved or replaced while it was written");
    } else {
        // Empty or cut short: the file this child wrote, and only that file,
        // goes.
        job.output->remove();
        if (!result.succeeded() && !job.scan.lastError().isEmpty() && result.outcome != ProcessResult::Outcome::Crashed)
            row.reason = job.scan.lastError();
        else
            row.reason = result.succeeded() ? QStringLiteral("the converter wrote nothing") : failureReason(result);
    }
    return row;
}

// Starts reading the input's tags for a converted row, unless the input is
// neither ASF nor Ogg (then it has no tags to carry). The row finishes when
// they have been read and written, or could not be.
bool BatchDriver::startTagRead(Job &job, const RowResult &row)
{
    if (!job.inputHasTags)
        return false;
    job.converted = row;
    job.state = Job::State::ReadingTags;
    job.tagReader.start(m_request.rows.at(job.row).path, job.input);
    return true;
}

// Good audio stays converted whatever becomes of its tags.
void BatchDriver::tagsRead(Job &job, const TagReadOutcome &outcome)
{
    if (job.state != Job::State::ReadingTags)
        return;
    RowResult row = job.converted;
    if (outcome.ok && (outcome.tags.protectedAudio || outcome.tags.noAudio)) {
        // What the converter made of it is noise or padding.
        job.output->remove();
        row = RowResult();
        row.reason = outcome.tags.protectedAudio ? QStringLiteral("the file is copy-protected (DRM); it cannot be decoded")
                                                 : QStringLiteral("the input holds no audio");
    } else if (!outcome.ok) {
        row.tagsCopied = false;
        row.tagsReason = outcome.reason;
    } else {
        row.tagsCopied = writeTagSet(outcome.tags, row.output, &row.tagsCut, &row.tagsReason);
        for (const std::string &line : notCarried(outcome.tags, m_request.wmaToOgg ? TagFamily::Ogg : TagFamily::Asf))
            row.tagsNotCopied << QString::fromStdString(line);
    }
    finishJob(job, row);
    startNext();
}

void BatchDriver::finishJob(Job &job, const RowResult &result)
{
    if (job.output->isReserved())
        job.output->release();
    const int row = job.row;
    job.state = Job::State::Free;
    job.row = -1;
    finishRow(row, result);
}

// Reports a row that has ended; a failure also gets its message, unless the
// batch is being stopped.
void BatchDriver::finishRow(int row, const RowResult &result)
{
    m_finished[row] = true;
    emit rowFinished(row, result);
    if (result.outcome == RowResult::Outcome::Failed && !m_stopRequested)
        emit message(row, cantConvert(m_request.rows.at(row).caption));
}

void BatchDriver::endBatchIfDone()
{
    if (!m_batchRunning || m_held || runningCount() > 0)
        return;
    if (m_stopRequested || m_startFailed || nextRowToStart() < 0)
        endBatch();
}

void BatchDriver::endBatch()
{
    // Names taken for rows that never started are given back.
    for (auto &reserved : m_reserved) {
        if (reserved)
            reserved->remove();
        reserved.reset();
    }
    FCurrentOutput.clear();
    if (!m_startFailed)
        FCurrentIndex = -1;
    m_batchRunning = false;
    emit batchEnded();
}

void BatchDriver::stop()
{
    if (!m_batchRunning)
        return;
    m_stopRequested = true;
    for (const auto &slot : m_jobs) {
        Job &job = *slot;
        if (job.state == Job::State::ReadingTags) {
            // The audio is whole; only its tags are not carried over.
            job.tagReader.stop();
            RowResult result = job.converted;
            result.tagsCopied = false;
            result.tagsReason = QStringLiteral("the batch was stopped before they were read");
            finishJob(job, result);
            continue;
        }
        if (job.state != Job::State::Converting)
            continue;
        if (const auto ended = job.process.takeEndIfEnded()) {
            // It ended by itself before the stop: its own result stands.
            finishJob(job, judge(job, *ended));
            continue;
        }
        std::shared_ptr<ReservedFile> partial(std::move(job.output));
        job.output = std::make_unique<ReservedFile>();
        job.process.kill([partial] { partial->remove(); });
        RowResult result;
        result.outcome = RowResult::Outcome::Stopped;
        result.reason = QStringLiteral("the conversion was stopped");
        finishJob(job, result);
    }
    endBatch();
}
