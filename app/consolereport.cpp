#include "consolereport.h"

#include "consolestatus.h"
#include "consoleterminal.h"
#include "rownotes.h"
#include "textutil.h"

ConsoleReport::ConsoleReport(const BatchRequest &request, const QStringList &shownInputs, std::FILE *out,
                             std::FILE *err)
    : m_request(request), m_shownInputs(shownInputs), m_out(out), m_err(err),
      m_statusIsTerminal(ConsoleTerminal::isTerminal(err)), m_status(request, m_statusIsTerminal)
{
}

void ConsoleReport::follow(BatchDriver &driver)
{
    QObject::connect(&driver, &BatchDriver::batchStarted, &driver, [this] {
        m_running = true;
        m_status.started();
        drawStatus();
    });
    QObject::connect(&driver, &BatchDriver::rowStarted, &driver, [this](int row) { rowStarted(row); });
    QObject::connect(&driver, &BatchDriver::rowProgress, &driver,
                     [this](int row, const QString &size, int percent) { rowProgress(row, size, percent); });
    QObject::connect(&driver, &BatchDriver::rowDuration, &driver,
                     [this](int row, double seconds) { rowDuration(row, seconds); });
    QObject::connect(&driver, &BatchDriver::rowDeclaredLength, &driver,
                     [this](int row, double seconds) { m_status.rowDeclaredLength(row, seconds); });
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
    m_status.rowStarted(row);
    drawStatus();
}

void ConsoleReport::rowProgress(int row, const QString &sizeText, int percent)
{
    m_status.rowProgress(row, sizeText, percent);
    drawStatus();
}

void ConsoleReport::rowDuration(int row, double seconds)
{
    m_status.rowDuration(row, seconds);
}

void ConsoleReport::rowFinished(int row, const RowResult &result)
{
    m_status.rowFinished(row, result);
    switch (result.outcome) {
    case RowResult::Outcome::Converted:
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
        if (row == 0 && result.outputRefused)
            m_firstRefused = true;
        if (result.outputRefused)
            printOnce(failureReason(result));
        else
            m_reasons[row] = failureReason(result);
        break;
    case RowResult::Outcome::CouldNotStart:
        m_startFailed = true;
        printOnce(failureReason(result));
        break;
    case RowResult::Outcome::UpToDate:
        if (result.leftAlone) {
            printMessage(QStringLiteral("left as it was: %1: not made by Tonkari (%2 is not converted)")
                             .arg(escapeControls(result.output), m_shownInputs.value(row)));
            break;
        }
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
    m_status.setFailedBefore(inputs);
}

void ConsoleReport::printSummary(qint64 elapsedMs)
{
    printLine(m_status.summaryText(elapsedMs));
    if (m_withoutInput == 0)
        return;
    const bool one = m_withoutInput == 1;
    printLine(QStringLiteral("%1 output%2 whose input is gone %3 left as %4 (%5).")
                  .arg(m_withoutInput)
                  .arg(one ? QString() : QStringLiteral("s"))
                  .arg(one ? QStringLiteral("was") : QStringLiteral("were"))
                  .arg(one ? QStringLiteral("it is") : QStringLiteral("they are"))
                  .arg(m_verbose ? QStringLiteral("named above")
                         : one   ? QStringLiteral("--verbose names it")
                                 : QStringLiteral("--verbose names them")));
}

void ConsoleReport::setOutputsWithoutInput(const QStringList &outputs)
{
    m_withoutInput = outputs.size();
    if (!m_verbose)
        return;
    for (const QString &output : outputs)
        printMessage(QStringLiteral("its input is gone: %1").arg(escapeControls(output)));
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

void ConsoleReport::drawStatus()
{
    if (!m_statusIsTerminal || !m_running)
        return;
    // One line that never wraps, or rewriting it in place would fail.
    const QString text = fitToWidth(escapeControls(m_status.text()), ConsoleTerminal::width(m_err) - 1);
    eraseStatus();
    std::fprintf(m_err, "\r%s", qPrintable(text));
    std::fflush(m_err);
    m_statusShown = true;
    m_statusShownLength = displayColumns(text);
}
