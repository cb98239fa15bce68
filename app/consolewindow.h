#pragma once

#include "windowoperations.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QTimer>

#include <cstdio>

// The window operations for a batch run from the command line: the rows are
// the files named on the command line, messages go to standard error with
// control characters in names escaped, and the status panel is one line on
// standard error, rewritten in place when that is a terminal and not shown
// at all otherwise: files done of the total, then each running file with its
// converted size.
class ConsoleWindow : public WindowOperations
{
public:
    struct Row {
        QString caption;
        QString path;
        QString output;
    };

    ConsoleWindow(bool wmaToOgg, const QString &folder, std::FILE *status);

    // Adds a row for path unless a row for it exists already.
    void addRow(const QString &path);
    const QList<Row> &rows() const { return m_rows; }
    QTimer &timer() { return m_timer; }
    // Takes the status line off the terminal until the next status text, so
    // other output does not run into it.
    void clearStatus();
    // Prints text on its own line of standard error, control characters
    // escaped, keeping the status line below it.
    void printMessage(const QString &text);

    // The status line's view of the batch.
    void rowStarted(int row);
    void rowProgress(int row, const QString &sizeText);
    void rowEnded(int row);

    int rowCount() const override;
    QString rowCaption(int row) const override;
    QString rowPath(int row) const override;
    void setRowOutput(int row, const QString &outputName) override;
    QString outputFolder() const override;
    void setOutputFolder(const QString &folder) override;
    bool wmaToOgg() const override;
    bool logPanelVisible() const override;
    void hideLogPanel() override;
    void setLogPanelCaption(const QString &caption) override;
    void setTimerEnabled(bool enabled) override;
    void SetControlsEnabled(bool enabled) override;
    // Prints the message and lets waiting events through, as a message box
    // would, so a stop request is seen even while rows fail one after another.
    void ShowMessage(const QString &text) override;
    void processMessages() override;

private:
    void drawStatus();
    QString statusText() const;

    QList<Row> m_rows;
    QString m_folder;
    bool m_wmaToOgg;
    bool m_panelVisible = false;
    // Running rows and their converted size ("" before the first report).
    QMap<int, QString> m_running;
    int m_done = 0;
    bool m_statusShown = false;
    // Characters of the status line on screen.
    qsizetype m_statusShownLength = 0;
    std::FILE *m_status;
    bool m_statusIsTerminal;
    QTimer m_timer;
};
