#include "consolewindow.h"

#include "outputnaming.h"
#include "textutil.h"

#include <QCoreApplication>

#ifdef Q_OS_WIN
#include <io.h>
#include <qt_windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_WIN
HANDLE handleOf(std::FILE *file)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
}

// A console, not a file or a device such as NUL (which _isatty also takes
// for a terminal).
bool isTerminal(std::FILE *file)
{
    DWORD mode = 0;
    return GetConsoleMode(handleOf(file), &mode);
}

// Columns of the console behind file, or 80 when it cannot be told.
int terminalWidth(std::FILE *file)
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(handleOf(file), &info) && info.dwSize.X > 0)
        return info.dwSize.X;
    return 80;
}
#else
bool isTerminal(std::FILE *file)
{
    return isatty(fileno(file));
}

// Columns of the terminal behind file, or 80 when it cannot be told.
int terminalWidth([[maybe_unused]] std::FILE *file)
{
#ifdef TIOCGWINSZ
    struct winsize size = {};
    if (ioctl(fileno(file), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
#endif
    return 80;
}
#endif

} // namespace

ConsoleWindow::ConsoleWindow(bool wmaToOgg, const QString &folder, std::FILE *status)
    : m_folder(folder), m_wmaToOgg(wmaToOgg), m_status(status), m_statusIsTerminal(isTerminal(status))
{
    m_timer.setInterval(1000);
}

void ConsoleWindow::addRow(const QString &path)
{
    for (const Row &row : std::as_const(m_rows)) {
        if (row.path == path)
            return;
    }
    m_rows.append({fileNamePart(path), path, QString()});
}

int ConsoleWindow::rowCount() const
{
    return int(m_rows.size());
}

QString ConsoleWindow::rowCaption(int row) const
{
    return m_rows.at(row).caption;
}

QString ConsoleWindow::rowPath(int row) const
{
    return m_rows.at(row).path;
}

void ConsoleWindow::setRowOutput(int row, const QString &outputName)
{
    m_rows[row].output = outputName;
}

QString ConsoleWindow::outputFolder() const
{
    return m_folder;
}

void ConsoleWindow::setOutputFolder(const QString &folder)
{
    m_folder = folder;
}

bool ConsoleWindow::wmaToOgg() const
{
    return m_wmaToOgg;
}

bool ConsoleWindow::logPanelVisible() const
{
    return m_panelVisible;
}

void ConsoleWindow::hideLogPanel()
{
    m_panelVisible = false;
    clearStatus();
}

void ConsoleWindow::setLogPanelCaption(const QString &)
{
    // The status line is made from the running rows instead.
}

void ConsoleWindow::setTimerEnabled(bool enabled)
{
    if (enabled)
        m_timer.start();
    else
        m_timer.stop();
}

void ConsoleWindow::SetControlsEnabled(bool enabled)
{
    m_panelVisible = !enabled;
    if (enabled)
        clearStatus();
    else
        drawStatus();
}

void ConsoleWindow::ShowMessage(const QString &text)
{
    printMessage(text);
    QCoreApplication::processEvents();
}

void ConsoleWindow::printMessage(const QString &text)
{
    clearStatus();
    std::fprintf(m_status, "%s\n", qPrintable(escapeControls(text)));
    std::fflush(m_status);
    if (m_panelVisible)
        drawStatus();
}

void ConsoleWindow::processMessages()
{
    QCoreApplication::processEvents();
}

void ConsoleWindow::rowStarted(int row)
{
    m_running.insert(row, QString());
    if (m_panelVisible)
        drawStatus();
}

void ConsoleWindow::rowProgress(int row, const QString &sizeText)
{
    if (!m_running.contains(row))
        return;
    m_running[row] = sizeText;
    if (m_panelVisible)
        drawStatus();
}

void ConsoleWindow::rowEnded(int row)
{
    m_running.remove(row);
    ++m_done;
    if (m_panelVisible)
        drawStatus();
}

void ConsoleWindow::clearStatus()
{
    if (!m_statusShown)
        return;
#ifdef Q_OS_WIN
    // A Windows console need not understand escape sequences: the line is
    // blanked with spaces.
    std::fprintf(m_status, "\r%*s\r", int(m_statusShownLength), "");
#else
    std::fputs("\r\033[K", m_status);
#endif
    std::fflush(m_status);
    m_statusShown = false;
}

QString ConsoleWindow::statusText() const
{
    QString text = QStringLiteral("[%1/%2]").arg(m_done).arg(m_rows.size());
    for (auto it = m_running.cbegin(); it != m_running.cend(); ++it) {
        text += QStringLiteral(" %1 %2").arg(escapeControls(m_rows.at(it.key()).caption),
                                             it.value().isEmpty() ? QStringLiteral("...") : it.value());
        if (std::next(it) != m_running.cend())
            text += QStringLiteral(" |");
    }
    return text;
}

void ConsoleWindow::drawStatus()
{
    if (!m_statusIsTerminal)
        return;
    // One line that never wraps, or rewriting it in place would fail.
    QString text = statusText();
    const int width = terminalWidth(m_status) - 1;
    if (text.size() > width)
        text = text.left(std::max(0, width - 3)) + QStringLiteral("...");
#ifdef Q_OS_WIN
    clearStatus();
    std::fprintf(m_status, "\r%s", qPrintable(text));
#else
    std::fprintf(m_status, "\r\033[K%s", qPrintable(text));
#endif
    std::fflush(m_status);
    m_statusShown = true;
    m_statusShownLength = text.size();
}
