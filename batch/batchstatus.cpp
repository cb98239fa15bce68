#include "batchstatus.h"

#include "filesize.h"
#include "pathrules.h"
#include "progress.h"

#include <QFile>

#include <algorithm>
#include <cmath>

namespace {

QList<qint64> inputSizes(const BatchRequest &request)
{
    QList<qint64> sizes;
    sizes.reserve(request.rows.size());
    for (const BatchRow &row : request.rows)
        sizes << GetFileSizeOf(row.path);
    return sizes;
}

quint64 littleEndian(const QByteArray &bytes, qsizetype at, int size)
{
    quint64 value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | quint8(bytes.at(at + i));
    return value;
}

// The play length an ASF file's header declares (its file properties' play
// duration less the preroll), read before the row runs so that the time
// left weighs a row not started by its length, not by its size at another
// file's bit rate. Nothing for any other file, a broadcast, or a header
// that does not hold together; the converter's own figure replaces it once
// the row runs. Only the heads of the header's objects are read, up to the
// file properties, which come early in any usual file.
std::optional<double> declaredAsfLength(const QString &path)
{
    static const QByteArray header = QByteArray::fromHex("3026b2758e66cf11a6d900aa0062ce6c");
    static const QByteArray fileProperties = QByteArray::fromHex("a1dcab8c47a9cf118ee400c00c205365");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray head = file.read(30);
    if (head.size() != 30 || !head.startsWith(header))
        return std::nullopt;
    const quint64 end = std::min<quint64>(littleEndian(head, 16, 8), quint64(file.size()));
    quint64 at = 30;
    // A bound on the objects looked at, whatever the header says.
    for (int objects = 0; objects < 64 && at + 24 <= end; ++objects) {
        if (!file.seek(qint64(at)))
            return std::nullopt;
        const QByteArray object = file.read(24);
        if (object.size() != 24)
            return std::nullopt;
        const quint64 size = littleEndian(object, 16, 8);
        if (size < 24 || size > end - at)
            return std::nullopt;
        if (object.startsWith(fileProperties)) {
            // file id 16, file size 8, creation date 8, packets 8, play
            // duration 8, send duration 8, preroll 8, flags 4
            const QByteArray body = file.read(68);
            if (size < 24 + 68 || body.size() != 68 || (littleEndian(body, 64, 4) & 1u))
                return std::nullopt;
            const double seconds = double(littleEndian(body, 40, 8)) / 1e7 - double(littleEndian(body, 56, 8)) / 1e3;
            return seconds > 0 && seconds < 1e7 ? std::optional<double>(seconds) : std::nullopt;
        }
        at += size;
    }
    return std::nullopt;
}

} // namespace

QString statusLineText(int done, int total, double fractionDone, std::optional<qint64> secondsLeft,
                       const QList<RunningFile> &running)
{
    // Rounded down, so 100 % is said only when everything is done.
    const int percent = int(std::floor(std::clamp(fractionDone, 0.0, 1.0) * 100));
    QString text = QStringLiteral("[%1/%2] %3%").arg(done).arg(total).arg(percent);
    if (secondsLeft)
        text += QStringLiteral(" %1 left").arg(clockText(*secondsLeft));
    for (const RunningFile &file : running) {
        QString figure;
        if (file.percent >= 0)
            figure = QStringLiteral("%1%").arg(std::min(file.percent, 100));
        else
            figure = file.sizeText.isEmpty() ? QStringLiteral("...") : file.sizeText;
        text += QStringLiteral(" | %1 %2").arg(file.name, figure);
    }
    return text;
}

BatchStatus::BatchStatus(const BatchRequest &request, bool weigh)
    : m_request(request), m_progress(weigh ? inputSizes(request) : QList<qint64>())
{
    if (!weigh || !request.wmaToOgg)
        return;
    for (qsizetype row = 0; row < request.rows.size(); ++row) {
        if (const auto seconds = declaredAsfLength(request.rows.at(row).path))
            m_progress.setDuration(int(row), *seconds);
    }
}

void BatchStatus::setFailedBefore(int inputs)
{
    m_done += inputs - m_failedBefore;
    m_failedBefore = inputs;
}

void BatchStatus::setClock(std::function<double()> secondsSinceStart)
{
    m_clock = std::move(secondsSinceStart);
}

double BatchStatus::secondsSinceStart() const
{
    if (m_clock)
        return m_clock();
    return m_sinceStart.isValid() ? double(m_sinceStart.elapsed()) / 1000 : 0;
}

void BatchStatus::started()
{
    m_sinceStart.start();
}

void BatchStatus::rowStarted(int row)
{
    if (row < 0 || row >= m_request.rows.size())
        return;
    m_running.insert(row, {fileNamePart(m_request.rows.at(row).caption), QString(), -1});
    m_progress.setRunning(row, -1);
    m_progress.setStartedAt(row, secondsSinceStart());
}

void BatchStatus::rowProgress(int row, const QString &sizeText, int percent)
{
    const auto running = m_running.find(row);
    if (running == m_running.end())
        return;
    running->sizeText = sizeText;
    // Once known, a percentage stays: a report without one (ffmpeg's
    // progress line came before its time) changes nothing.
    if (percent < 0 && running->percent >= 0)
        return;
    running->percent = percent;
    m_progress.setRunning(row, percent, secondsSinceStart());
}

void BatchStatus::rowDuration(int row, double seconds)
{
    m_progress.setDuration(row, seconds);
    // With its duration known the row shows a percentage from now on.
    const auto running = m_running.find(row);
    if (running != m_running.end() && running->percent < 0)
        running->percent = 0;
}

void BatchStatus::rowFinished(int row, const RowResult &result)
{
    m_running.remove(row);
    // A stopped row is not done: the status line counts what the summary
    // counts (converted, up to date, failed), and its work is undone.
    if (result.outcome == RowResult::Outcome::Stopped) {
        m_progress.setRunning(row, -1);
    } else {
        m_progress.setFinishedAt(row, secondsSinceStart(), result.converted());
        ++m_done;
    }
    switch (result.outcome) {
    case RowResult::Outcome::Converted:
        ++m_converted;
        break;
    case RowResult::Outcome::UpToDate:
        ++(result.leftAlone ? m_leftAlone : m_upToDate);
        break;
    case RowResult::Outcome::Failed:
    case RowResult::Outcome::CouldNotStart:
        ++m_failed;
        break;
    case RowResult::Outcome::Stopped:
        break;
    }
}

QString BatchStatus::text(bool runningFiles) const
{
    return statusLineText(m_done, int(m_request.rows.size()) + m_failedBefore, m_progress.fractionDone(),
                          m_progress.secondsLeft(secondsSinceStart(), m_request.jobs),
                          runningFiles ? m_running.values() : QList<RunningFile>());
}

QString BatchStatus::summaryText(std::optional<qint64> elapsedMs) const
{
    const qsizetype inputs = m_request.rows.size() + m_failedBefore;
    QString text = QStringLiteral("Converted %1 of %2 files").arg(m_converted).arg(inputs);
    if (m_request.update)
        text += QStringLiteral(", %1 up to date%2").arg(m_upToDate).arg(elapsedMs ? QStringLiteral(",") : QString());
    if (m_leftAlone > 0)
        text += QStringLiteral(" %1 left as %2: not made by Tonkari%3")
                    .arg(m_leftAlone)
                    .arg(m_leftAlone == 1 ? QStringLiteral("it was") : QStringLiteral("they were"))
                    .arg(elapsedMs ? QStringLiteral(",") : QString());
    if (elapsedMs)
        text += QStringLiteral(" in %1").arg(clockText(*elapsedMs / 1000));
    text += failed() > 0 ? QStringLiteral("; %1 failed.").arg(failed()) : QStringLiteral(".");
    return text;
}
