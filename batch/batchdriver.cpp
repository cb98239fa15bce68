#include "batchdriver.h"

#include "completionrecord.h"
#include "conversion.h"
#include "converterprocess.h"
#include "filesize.h"
#include "outputnaming.h"
#include "textutil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <numeric>

namespace {

QString cantConvert(const QString &name)
{
    return QStringLiteral("Can't convert \"%1\".").arg(name);
}

} // namespace

DriverConfig DriverConfig::system()
{
    return {QCoreApplication::applicationDirPath(), systemSearchPath(), kMaxOutputSuffix, QString()};
}

void BatchRequest::addRow(const QString &path)
{
    rows.append({path, fileNamePart(path), QString(), QByteArray()});
}

// One job slot: the conversion it runs, and its row while it runs one.
struct BatchDriver::Slot {
    Conversion conversion;
    int row = -1;
};

BatchDriver::BatchDriver(const DriverConfig &config, QObject *parent) : QObject(parent), m_config(config) {}

// Conversions still running are ended by their own destruction (their
// children killed, what they made in the room removed); the room goes once
// the last of them is gone. Nothing is reported.
BatchDriver::~BatchDriver() = default;

int BatchDriver::runningCount() const
{
    return int(std::count_if(m_slots.begin(), m_slots.end(), [](const auto &slot) { return slot->row >= 0; }));
}

BatchDriver::Slot *BatchDriver::freeSlot()
{
    for (int i = 0; i < m_request.jobs; ++i) {
        if (m_slots[i]->row < 0)
            return m_slots[i].get();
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
    m_converter = m_config.converter.isEmpty() ? findConverter(m_config.appDir, m_config.searchPath)
                                               : m_config.converter;
    if (m_converter.isEmpty()) {
        emit message(-1, QStringLiteral("Deocder files missed, software need re-install."), converterMissingAdvice());
        return false;
    }
    m_request = request;
    m_request.outputFolder = folder;
    m_request.jobs = std::clamp(request.jobs, 1, kMaxJobs);
    // Slots are only ever added, so a conversion is never destroyed under a
    // handler that is still working on it.
    while (int(m_slots.size()) < m_request.jobs) {
        auto added = std::make_unique<Slot>();
        Slot *slot = added.get();
        connect(&slot->conversion, &Conversion::progress, this, [this, slot](const QString &size, int percent) {
            if (slot->row >= 0)
                emit rowProgress(slot->row, size, percent);
        });
        connect(&slot->conversion, &Conversion::duration, this, [this, slot](double seconds) {
            if (slot->row >= 0)
                emit rowDuration(slot->row, seconds);
        });
        connect(&slot->conversion, &Conversion::declaredLength, this, [this, slot](double seconds) {
            if (slot->row >= 0)
                emit rowDeclaredLength(slot->row, seconds);
        });
        connect(&slot->conversion, &Conversion::finished, this,
                [this, slot](const RowResult &result) { rowEnded(*slot, result); });
        m_slots.push_back(std::move(added));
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
    m_claims.clear();
    m_claims.resize(rows);
    m_notes.assign(rows, {});
    m_finished.assign(rows, false);
    m_settings = outputSettingsText(m_request.wmaToOgg, m_request.quality);
    m_claimer = std::make_shared<OutputClaimer>();
    m_claimError.clear();
    if (const Result<void> opened =
            m_claimer->open({folder, m_request.wmaToOgg, m_request.update, m_settings, m_config.maxOutputSuffix});
        !opened) {
        // Every row then fails as refused by the folder, with the reason.
        m_claimError = opened.reason();
        if (m_claimError.isEmpty())
            m_claimError = QStringLiteral("the output folder cannot be written");
    }
    emit batchStarted();
    for (const QString &problem : m_claimer->takeProblems())
        emit message(-1, problem);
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

// Claims the row's output name (outputclaim.h): nothing is put on disk
// until the output is whole. False when the row has no conversion to run:
// it has ended then, failed or up to date.
bool BatchDriver::reserveOutput(int row)
{
    const BatchRow &input = m_request.rows.at(row);
    FCurrentIndex = row;
    RowResult result;
    if (!m_claimError.isEmpty()) {
        result.outputRefused = true;
        result.outputFolder = m_request.outputFolder;
        result.reason = m_claimError;
        finishRow(row, result);
        return false;
    }
    OutputClaimer::Outcome outcome = m_claimer->claim(input.path, input.outputSubfolder, input.place);
    // Rooms made for this claim (on another file system) may have found
    // earlier runs' rooms to speak of.
    for (const QString &problem : m_claimer->takeProblems())
        emit message(-1, problem);
    m_notes[row] = outcome.notes;
    if (!outcome.claim) {
        result.outputRefused = outcome.refused;
        result.outputFolder = outcome.refusedFolder;
        result.reason = outcome.claim.reason();
        finishRow(row, result);
        return false;
    }
    FCurrentOutput = outcome.claim->displayPath();
    if (outcome.claim->action == ClaimAction::UpToDate || outcome.claim->action == ClaimAction::LeftAlone) {
        result.outcome = RowResult::Outcome::UpToDate;
        result.leftAlone = outcome.claim->action == ClaimAction::LeftAlone;
        result.output = outcome.claim->displayPath();
        finishRow(row, result);
        return false;
    }
    m_claims[row] = std::move(*outcome.claim);
    return true;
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
        Slot *slot = freeSlot();
        if (!slot)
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
        StartConvert(*slot, row);
    }
    endBatchIfDone();
}

void BatchDriver::StartConvert(Slot &slot, int row)
{
    FCurrentIndex = row;
    FCurrentOutput = m_claims[row]->displayPath();
    slot.row = row;
    OutputClaim claim = std::move(*m_claims[row]);
    m_claims[row].reset();
    const BatchRow &input = m_request.rows.at(row);
    slot.conversion.start({m_converter, input.path, input.identity, m_request.wmaToOgg, m_request.quality, m_settings,
                           m_claimer, std::move(claim)});
    // The start may have ended the row already (an input that cannot be
    // opened); then it has been reported.
    if (slot.row == row)
        emit rowStarted(row, FCurrentOutput);
}

void BatchDriver::TimerTimer()
{
    if (m_stopRequested)
        return;
    for (const auto &slot : m_slots) {
        if (slot->row >= 0)
            slot->conversion.poll();
    }
}

void BatchDriver::rowEnded(Slot &slot, const RowResult &result)
{
    const int row = slot.row;
    if (row < 0)
        return;
    slot.row = -1;
    if (result.outcome == RowResult::Outcome::CouldNotStart) {
        const bool first = !m_startFailed;
        m_startFailed = true;
        m_finished[row] = true;
        emit rowFinished(row, result);
        // With nothing else running the batch is over before it is said.
        // A stop asked for meanwhile is what the user wanted: nothing more
        // is said of it.
        const bool stopping = m_stopRequested;
        endBatchIfDone();
        if (first && !stopping)
            emit message(row, QStringLiteral("Can't start convert process."));
        return;
    }
    finishRow(row, result);
    if (!m_stopRequested)
        startNext();
}

// Reports a row that has ended; a failure also gets its message, unless the
// batch is being stopped.
void BatchDriver::finishRow(int row, const RowResult &ended)
{
    m_finished[row] = true;
    RowResult result = ended;
    if (result.converted() || result.outcome == RowResult::Outcome::UpToDate)
        result.warnings = m_notes[row] + result.warnings;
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
    // One end per batch, whichever way it comes.
    if (!m_batchRunning)
        return;
    // Names claimed for rows that never started hold nothing on disk; the
    // room goes with the last conversion that still uses it.
    m_claims.clear();
    m_claimer.reset();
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
    for (const auto &slot : m_slots) {
        if (slot->row >= 0)
            slot->conversion.stop();
    }
    endBatch();
}
