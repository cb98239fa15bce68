#include "consolewindow.h"

#include "outputnaming.h"

#include <QCoreApplication>

#ifdef Q_OS_WIN
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

ConsoleWindow::ConsoleWindow(bool wmaToOgg, const QString &folder, std::FILE *status)
    : m_folder(folder), m_wmaToOgg(wmaToOgg), m_status(status), m_statusIsTerminal(isatty(fileno(status)))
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

void ConsoleWindow::setLogPanelCaption(const QString &caption)
{
    m_caption = caption;
    if (m_panelVisible)
        drawStatus();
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
    clearStatus();
    std::fprintf(m_status, "%s\n", qPrintable(text));
    std::fflush(m_status);
    if (m_panelVisible)
        drawStatus();
}

void ConsoleWindow::processMessages()
{
    QCoreApplication::processEvents();
}

void ConsoleWindow::clearStatus()
{
    if (!m_statusShown)
        return;
    std::fputs("\r\033[K", m_status);
    std::fflush(m_status);
    m_statusShown = false;
}

void ConsoleWindow::drawStatus()
{
    if (!m_statusIsTerminal || m_caption.isEmpty())
        return;
    std::fprintf(m_status, "\r\033[K%s", qPrintable(m_caption));
    std::fflush(m_status);
    m_statusShown = true;
}
