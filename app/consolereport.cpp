#include "consolereport.h"

#include "consoleterminal.h"
#include "filesize.h"
#include "pathrules.h"
#include "progress.h"
#include "rownotes.h"
#include "textutil.h"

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

ConsoleReport::ConsoleReport(const BatchRequest &request, const QStringList &shownInputs, std::FILE *out,
                             std::FILE *err)
    : m_request(request), m_shownInputs(shownInputs), m_out(out), m_err(err),
      m_statusIsTerminal(ConsoleTerminal::isTerminal(err)),
      m_progress(m_statusIsTerminal ? inputSizes(request) : QList<qint64>())
{
}

void ConsoleReport::follow(BatchDriver &driver)
{
    QObject::connect(&driver, &BatchDriver::batchStarted, &driver, [this] {
        m_running = true;
        m_sinceStart.start();
        drawStatus();
    });
    QObject::connect(&driver, &BatchDriver::rowStarted, &driver, [this](int row) { rowStarted(row); });
    QObject::connect(&driver, &BatchDriver::rowProgress, &driver,
                     [this](int row, const QString &size, int percent) { rowProgress(row, size, percent); });
    QObject::connect(&driver, &BatchDriver::rowDuration, &driver,
                     [this](int row, double seconds) { rowDuration(row, seconds); });
    QObject::connect(&driver, &BatchDriver::rowFinished, &driver,
                     [this](int row, const RowResult &result) { rowFinished(row, result); });
    QObject::connect(&driver, &BatchDriver::message, &driver,
                     [this](int row, const QString &text) { message(row, text); });
    QObject::connect(&driver, &BatchDriver::batchEnded, &driver, [this] {
        m_running = false;
        eraseStatus();
    });
}

void ConsoleReport::rowStarted(int row)
{
    m_runningRows.insert(row, {escapeControls(fileNamePart(m_shownInputs.value(row))), QString(), -1});
    m_progress.setRunning(row, -1);
    m_progress.setStartedAt(row, secondsSinceStart());
    drawStatus();
}

void ConsoleReport::rowProgress(int row, const QString &sizeText, int percent)
{
    const auto running = m_runningRows.find(row);
    if (running == m_runningRows.end())
        return;
    running->sizeText = sizeText;
    // Once known, a percentage stays: a report without one (ffmpeg's
    // progress line came before its time) changes nothing.
    if (percent < 0 && running->percent >= 0)
        return;
    running->percent = percent;
    m_progress.setRunning(row, percent);
    drawStatus();
}

void ConsoleReport::rowDuration(int row, double seconds)
{
    m_progress.setDuration(row, seconds);
    // With its duration known the row shows a percentage from now on.
    const auto running = m_runningRows.find(row);
    if (running != m_runningRows.end() && running->percent < 0)
        running->percent = 0;
}

void ConsoleReport::rowFinished(int row, const RowResult &result)
{
    m_runningRows.remove(row);
    m_progress.setFinishedAt(row, secondsSinceStart(), result.converted());
    ++m_done;
    switch (result.outcome) {
    case RowResult::Outcome::Converted:
        ++m_converted;
        eraseStatus();
        std::fprintf(m_out, "%s -> %s\n", qPrintable(m_shownInputs.value(row)),
                     qPrintable(escapeControls(result.output)));
        std::fflush(m_out);
        for (const QString &note : rowNotes(result, m_request.rows.at(row).caption))
            printMessage(note);
        break;
    case RowResult::Outcome::Failed:
        ++m_failed;
        if (row == 0 && result.outputRefused)
            m_firstRefused = true;
        if (result.outputRefused)
            printOnce(QStringLiteral("Cannot write to %1: %2").arg(result.outputFolder, result.reason));
        else
            m_reasons[row] = result.reason;
        break;
    case RowResult::Outcome::CouldNotStart:
        ++m_failed;
        m_startFailed = true;
        printOnce(QStringLiteral("Cannot start the converter: %1").arg(result.reason));
        break;
    case RowResult::Outcome::UpToDate:
        ++m_upToDate;
        if (m_verbose)
            printMessage(QStringLiteral("up to date: %1 (%2)").arg(m_shownInputs.value(row), result.output));
        break;
    case RowResult::Outcome::Stopped:
        break;
    }
    drawStatus();
}

void ConsoleReport::message(int row, const QString &text)
{
    printMessage(text);
    // A failed row's reason follows its "Can't convert" line.
    const QString reason = m_reasons.take(row);
    if (!reason.isEmpty())
        printLine(QStringLiteral("  ") + reason);
}

void ConsoleReport::printFailure(const QString &shownInput, const QString &reason)
{
    printMessage(QStringLiteral("Can't convert \"%1\".").arg(shownInput));
    printLine(QStringLiteral("  ") + reason);
}

void ConsoleReport::setFailedBefore(int inputs)
{
    m_done += inputs - m_failedBefore;
    m_failedBefore = inputs;
}

void ConsoleReport::printSummary(qint64 elapsedMs)
{
    const int failed = m_failed + m_failedBefore;
    const qsizetype inputs = m_request.rows.size() + m_failedBefore;
    QString text = QStringLiteral("Converted %1 of %2 files").arg(m_converted).arg(inputs);
    if (m_request.update)
        text += QStringLiteral(", %1 up to date,").arg(m_upToDate);
    text += QStringLiteral(" in %1").arg(clockText(elapsedMs / 1000));
    text += failed > 0 ? QStringLiteral("; %1 failed.").arg(failed) : QStringLiteral(".");
    printLine(text);
}

void ConsoleReport::printOnce(const QString &text)
{
    if (!m_shownOnce.contains(text))
        printMessage(text);
    m_shownOnce.insert(text);
}

void ConsoleReport::printMessage(const QString &text)
{
    printLine(QStringLiteral("tonkari: ") + text);
}

void ConsoleReport::printLine(const QString &text)
{
    eraseStatus();
    std::fprintf(m_err, "%s\n", qPrintable(escapeControls(text)));
    std::fflush(m_err);
    drawStatus();
}

void ConsoleReport::clearStatus()
{
    m_running = false;
    eraseStatus();
}

void ConsoleReport::eraseStatus()
{
    if (!m_statusShown)
        return;
    ConsoleTerminal::clearLine(m_err, m_statusShownLength);
    std::fflush(m_err);
    m_statusShown = false;
}

QString ConsoleReport::statusText() const
{
    return statusLineText(m_done, int(m_request.rows.size()) + m_failedBefore, m_progress.fractionDone(),
                          m_progress.secondsLeft(secondsSinceStart(), m_request.jobs), m_runningRows.values());
}

double ConsoleReport::secondsSinceStart() const
{
    return m_sinceStart.isValid() ? double(m_sinceStart.elapsed()) / 1000 : 0;
}

void ConsoleReport::drawStatus()
{
    if (!m_statusIsTerminal || !m_running)
        return;
    // One line that never wraps, or rewriting it in place would fail.
    const QString text = fitToWidth(statusText(), ConsoleTerminal::width(m_err) - 1);
    eraseStatus();
    std::fprintf(m_err, "\r%s", qPrintable(text));
    std::fflush(m_err);
    m_statusShown = true;
    m_statusShownLength = displayColumns(text);
}
