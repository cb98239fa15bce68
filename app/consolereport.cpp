#include "consolereport.h"

#include "consoleterminal.h"
#include "filesize.h"
#include "pathrules.h"
#include "progress.h"
#include "rownotes.h"
#include "textutil.h"

#include <QFile>

#include <algorithm>
#include <optional>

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

ConsoleReport::ConsoleReport(const BatchRequest &request, const QStringList &shownInputs, std::FILE *out,
                             std::FILE *err)
    : m_request(request), m_shownInputs(shownInputs), m_out(out), m_err(err),
      m_statusIsTerminal(ConsoleTerminal::isTerminal(err)),
      m_progress(m_statusIsTerminal ? inputSizes(request) : QList<qint64>())
{
    if (!m_statusIsTerminal || !request.wmaToOgg)
        return;
    for (qsizetype row = 0; row < request.rows.size(); ++row) {
        if (const auto seconds = declaredAsfLength(request.rows.at(row).path))
            m_progress.setDuration(int(row), *seconds);
    }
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
    m_progress.setRunning(row, percent, secondsSinceStart());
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
        eraseStatus();
        std::fprintf(m_out, "%s -> %s\n", qPrintable(m_shownInputs.value(row)),
                     qPrintable(escapeControls(result.output)));
        std::fflush(m_out);
        // A replaced file is always said: something the user had is gone.
        if (result.replaced)
            printMessage(QStringLiteral("replaced %1 with a new conversion of %2")
                             .arg(escapeControls(result.output), m_shownInputs.value(row)));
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
