#include "batchdriver.h"

#include "completionrecord.h"
#include "conversion.h"
#include "converterprocess.h"
#include "filesize.h"
#include "outputnaming.h"
#include "reservedfile.h"
#include "textutil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <filesystem>
#include <numeric>

namespace {

QString cantConvert(const QString &name)
{
    return QStringLiteral("Can't convert \"%1\".").arg(name);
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

// One job slot: the conversion it runs, and its row while it runs one.
struct BatchDriver::Slot {
    Conversion conversion;
    int row = -1;
};

BatchDriver::BatchDriver(const DriverConfig &config, QObject *parent) : QObject(parent), m_config(config) {}

// Conversions still running are ended by their own destruction (their
// children killed, partial outputs removed); names taken for rows that never
// started are given back. Nothing is reported.
BatchDriver::~BatchDriver()
{
    for (auto &reserved : m_reserved) {
        if (reserved)
            reserved->remove();
    }
}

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
    m_converter = findConverter(m_config.appDir, m_config.searchPath);
    if (m_converter.isEmpty()) {
        emit message(-1, QStringLiteral("Deocder files missed, software need re-install."));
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
    m_reserved.clear();
    m_reserved.resize(rows);
    m_replaces.clear();
    m_replaces.resize(rows);
    m_claimed.clear();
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
    // In update mode a name that is taken may hold this input's own output.
    const std::optional<CompletionRecord> current =
        m_request.update ? CompletionRecord::ofInput(input.path) : std::nullopt;
    QString recorded;
    RecordedOutput::State state = RecordedOutput::State::NotOurs;
    const auto tryName = [&](const QString &path, bool lookForRecord) {
        if (m_claimed.contains(path))
            return NameTry::Taken;
        switch (output->reserve(path)) {
        case ReservedFile::Result::Reserved:
            return NameTry::Accepted;
        case ReservedFile::Result::Taken:
            if (lookForRecord && current) {
                state = recordedState(path, *current);
                if (state != RecordedOutput::State::NotOurs) {
                    recorded = path;
                    return NameTry::Accepted;
                }
            }
            return NameTry::Taken;
        case ReservedFile::Result::Failed:
            break;
        }
        refused = true;
        return NameTry::Refused;
    };
    FCurrentOutput = MakeOutputFileName(input.path, folder, m_request.wmaToOgg,
                                        [&tryName](const QString &path) { return tryName(path, true); },
                                        m_config.maxOutputSuffix);
    if (!recorded.isEmpty()) {
        m_claimed.insert(recorded);
        if (state == RecordedOutput::State::UpToDate) {
            RowResult result;
            result.outcome = RowResult::Outcome::UpToDate;
            result.output = recorded;
            finishRow(row, result);
            return false;
        }
        // Converted to a fresh name first, which takes the older output's
        // place once whole: the older one stays until then.
        auto replaces = std::make_unique<ReservedFile>();
        if (replaces->adopt(recorded))
            m_replaces[row] = std::move(replaces);
        else
            m_claimed.remove(recorded); // gone since it was looked at: free to take again
        FCurrentOutput = MakeOutputFileName(input.path, folder, m_request.wmaToOgg,
                                            [&tryName](const QString &path) { return tryName(path, false); },
                                            m_config.maxOutputSuffix);
    }
    if (!FCurrentOutput.isEmpty()) {
        m_reserved[row] = std::move(output);
        return true;
    }
    m_replaces[row].reset();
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
    FCurrentOutput = m_reserved[row]->path();
    slot.row = row;
    slot.conversion.start({m_converter, m_request.rows.at(row).path, std::move(m_reserved[row]), m_request.wmaToOgg,
                             m_request.quality, std::move(m_replaces[row])});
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
        endBatchIfDone();
        if (first)
            emit message(row, QStringLiteral("Can't start convert process."));
        return;
    }
    finishRow(row, result);
    if (!m_stopRequested)
        startNext();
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
    for (auto &replaces : m_replaces)
        replaces.reset();
    m_claimed.clear();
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
