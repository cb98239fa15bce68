#include "consolereport.h"

#include "consoleterminal.h"
#include "textutil.h"
#include "progress.h"

ConsoleReport::ConsoleReport(const BatchRequest &request, std::FILE *out, std::FILE *err)
    : m_request(request), m_out(out), m_err(err), m_statusIsTerminal(ConsoleTerminal::isTerminal(err))
{
}

void ConsoleReport::follow(BatchDriver &driver)
{
    QObject::connect(&driver, &BatchDriver::batchStarted, &driver, [this] {
        m_running = true;
        drawStatus();
    });
    QObject::connect(&driver, &BatchDriver::rowStarted, &driver, [this](int row) { rowStarted(row); });
    QObject::connect(&driver, &BatchDriver::rowProgress, &driver,
                     [this](int row, const QString &size) { rowProgress(row, size); });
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
    m_runningRows.insert(row, QString());
    drawStatus();
}

void ConsoleReport::rowProgress(int row, const QString &sizeText)
{
    if (!m_runningRows.contains(row))
        return;
    m_runningRows[row] = sizeText;
    drawStatus();
}

void ConsoleReport::rowFinished(int row, const RowResult &result)
{
    m_runningRows.remove(row);
    ++m_done;
    switch (result.outcome) {
    case RowResult::Outcome::Converted:
        ++m_converted;
        eraseStatus();
        std::fprintf(m_out, "%s -> %s\n", qPrintable(escapeControls(m_request.rows.at(row).path)),
                     qPrintable(escapeControls(result.output)));
        std::fflush(m_out);
        if (!result.tagsCopied)
            printMessage(QStringLiteral("Tags not copied: %1: %2").arg(m_request.rows.at(row).caption, result.tagsReason));
        for (const QString &cut : result.tagsCut)
            printMessage(QStringLiteral("Tags cut: %1: %2").arg(m_request.rows.at(row).caption, cut));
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
        printMessage(QStringLiteral("  ") + reason);
}

void ConsoleReport::printSummary(int inputs, int failedInputs, qint64 elapsedMs)
{
    const int failed = m_failed + failedInputs;
    QString text = QStringLiteral("Converted %1 of %2 files in %3").arg(m_converted).arg(inputs).arg(clockText(elapsedMs / 1000));
    text += failed > 0 ? QStringLiteral("; %1 failed.").arg(failed) : QStringLiteral(".");
    printMessage(text);
}

void ConsoleReport::printOnce(const QString &text)
{
    if (!m_shownOnce.contains(text))
        printMessage(text);
    m_shownOnce.insert(text);
}

void ConsoleReport::printMessage(const QString &text)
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
    QString text = QStringLiteral("[%1/%2]").arg(m_done).arg(m_request.rows.size());
    for (auto it = m_runningRows.cbegin(); it != m_runningRows.cend(); ++it) {
        text += QStringLiteral(" %1 %2").arg(escapeControls(m_request.rows.at(it.key()).caption),
                                             it.value().isEmpty() ? QStringLiteral("...") : it.value());
        if (std::next(it) != m_runningRows.cend())
            text += QStringLiteral(" |");
    }
    return text;
}

void ConsoleReport::drawStatus()
{
    if (!m_statusIsTerminal || !m_running)
        return;
    // One line that never wraps, or rewriting it in place would fail.
    QString text = statusText();
    const int width = ConsoleTerminal::width(m_err) - 1;
    if (text.size() > width)
        text = text.left(std::max(0, width - 3)) + QStringLiteral("...");
    eraseStatus();
    std::fprintf(m_err, "\r%s", qPrintable(text));
    std::fflush(m_err);
    m_statusShown = true;
    m_statusShownLength = int(text.size());
}
