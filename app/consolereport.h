#pragma once

#include "batchdriver.h"
#include "batchstatus.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <cstdio>

// Shows a batch run from the command line: one line on standard output per
// converted file ("<input> -> <output>"), messages on standard error, each
// after "tonkari: " with control characters in names escaped, and a status
// line on standard error,
// rewritten in place when that is a terminal and not shown at all otherwise
// (see statusLineText()).
class ConsoleReport
{
public:
    // shownInputs: each row's input as printed, printablePath of the path the
    // caller gave, made absolute (a row's own path may be a stand-in for
    // it); the status line shows its file name.
    ConsoleReport(const BatchRequest &request, const QStringList &shownInputs, std::FILE *out, std::FILE *err);

    // Listens to driver's signals for the whole batch.
    void follow(BatchDriver &driver);

    // Prints text on its own line of standard error after "tonkari: ",
    // control characters escaped, keeping the status line below it.
    void printMessage(const QString &text);
    // The same for a failed input: its "Can't convert" line, then the
    // reason on a line of its own, indented.
    void printFailure(const QString &shownInput, const QString &reason);
    // Takes the status line off the terminal for good.
    void clearStatus();

    // Inputs that failed before the batch (an empty file, a folder without
    // the direction's files): they count among the files, ended, in the
    // status line's "[n/N]" as in the summary's "of N". Call before the
    // batch starts.
    void setFailedBefore(int inputs);
    // One line on standard error: how many of the inputs (the rows and those
    // failed before) were converted, how many were up to date (in update
    // mode), in how long, and how many failed.
    // Then, in update mode, a line with the count of this program's outputs
    // whose input is gone, when there are any.
    void printSummary(qint64 elapsedMs);
    // Update mode: the outputs whose input is gone (outputsWithoutInput()),
    // each named now with verbose; they stay as they are.
    void setOutputsWithoutInput(const QStringList &outputs);

    int converted() const { return m_status.converted(); }
    // Rows skipped in update mode, their outputs current.
    int upToDate() const { return m_status.upToDate(); }
    int leftAlone() const { return m_status.leftAlone(); }
    // Names each row skipped as up to date on standard error.
    void setVerbose(bool verbose) { m_verbose = verbose; }
    // The first row failed because the output folder refused its file.
    bool firstRefused() const { return m_firstRefused; }
    bool startFailed() const { return m_startFailed; }

private:
    void rowStarted(int row);
    void rowProgress(int row, const QString &sizeText, int percent);
    void rowDuration(int row, double seconds);
    void rowFinished(int row, const RowResult &result);
    void message(int row, const QString &text);
    void printOnce(const QString &text);
    void printLine(const QString &text);
    void drawStatus();
    void eraseStatus();

    BatchRequest m_request;
    QStringList m_shownInputs;
    std::FILE *m_out;
    std::FILE *m_err;
    bool m_statusIsTerminal;
    bool m_running = false;
    // The counts, the share done and the time left, as the window's panel
    // shows them too.
    BatchStatus m_status;
    bool m_verbose = false;
    qsizetype m_withoutInput = 0;
    bool m_startFailed = false;
    bool m_firstRefused = false;
    // Why failed rows failed, until their message is printed.
    QMap<int, QString> m_reasons;
    // Reasons that hold for every row are said once.
    QSet<QString> m_shownOnce;
    bool m_statusShown = false;
    // Columns of the status line on screen.
    int m_statusShownLength = 0;
};
