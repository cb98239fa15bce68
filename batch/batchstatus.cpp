#include "batchstatus.h"

#include "filesize.h"
#include "pathrules.h"
#include "progress.h"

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

void BatchStatus::rowDeclaredLength(int row, double seconds)
{
    // The converter's own figure, once there, is the better one.
    if (!m_measured.contains(row))
        m_progress.setDuration(row, seconds);
}

void BatchStatus::rowDuration(int row, double seconds)
{
    m_measured.insert(row);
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
