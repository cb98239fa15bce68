#pragma once

#include <QString>

// What the batch driver needs of the window that shows the batch: its input
// rows, the output folder edit, the direction, the status panel, the poll
// timer, the idle/busy switch, message boxes and event pumping. The main
// window implements it; so do the console front end and the tests' fakes.
class WindowOperations
{
public:
    virtual ~WindowOperations() = default;

    virtual int rowCount() const = 0;
    // The input's file name, shown as the row's caption.
    virtual QString rowCaption(int row) const = 0;
    // The input's full path, the row's identity.
    virtual QString rowPath(int row) const = 0;
    // The "Output File" cell: file name of the produced output, or empty.
    virtual void setRowOutput(int row, const QString &outputName) = 0;

    virtual QString outputFolder() const = 0;
    virtual void setOutputFolder(const QString &folder) = 0;

    // True while the direction is WMA to OGG, false for OGG to WMA.
    virtual bool wmaToOgg() const = 0;

    virtual bool logPanelVisible() const = 0;
    virtual void hideLogPanel() = 0;
    virtual void setLogPanelCaption(const QString &caption) = 0;

    // Each enabling starts a full interval before the first tick.
    virtual void setTimerEnabled(bool enabled) = 0;

    // true: idle look (controls enabled, status panel hidden); false: busy
    // look (controls disabled, status panel shown).
    virtual void SetControlsEnabled(bool enabled) = 0;

    // A modal message; returns when the user has acknowledged it.
    virtual void ShowMessage(const QString &text) = 0;

    // Dispatches the events that are waiting, then returns.
    virtual void processMessages() = 0;
};
