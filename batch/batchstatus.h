#pragma once

#include "batchdriver.h"
#include "batchprogress.h"
#include "rowresult.h"

#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

// One running file as the status line shows it.
struct RunningFile {
    QString name;
    // The converted size as the driver reports it; empty before the first report.
    QString sizeText;
    // How far it has got, -1 when not known.
    int percent = -1;
};

// The status line: files ended of all, the batch's percentage, the time left
// when it can be told, then each running file with its percentage, or its
// converted size where that is not known:
// "[3/20] 41% 2:10 left | a.wma 63% | b.wma 1.05 MB".
QString statusLineText(int done, int total, double fractionDone, std::optional<qint64> secondsLeft,
                       const QList<RunningFile> &running);

// A batch's figures as both front ends show them: the files ended of all,
// the share done and the time left (BatchProgress), the files running, and
// at its end how many converted and failed. The front end feeds it the
// driver's signals as they come, so the terminal's status line and the
// window's panel say the same from the same arithmetic.
class BatchStatus
{
public:
    // weigh: whether rows are weighed by their inputs for the share done and
    // the time left; that reads each input's size now (its file system's
    // figure, never its bytes). Without it the share stays 0 and the time
    // unknown.
    explicit BatchStatus(const BatchRequest &request, bool weigh = true);

    // Inputs that failed before the batch (an empty file, a folder without
    // the direction's files): they count among the files, ended.
    void setFailedBefore(int inputs);
    // The clock the time left is told by, in seconds since the batch
    // started; by default the wall clock from started().
    void setClock(std::function<double()> secondsSinceStart);

    // The driver's signals, in the order it sends them.
    void started();
    void rowStarted(int row);
    void rowProgress(int row, const QString &sizeText, int percent);
    void rowDuration(int row, double seconds);
    void rowDeclaredLength(int row, double seconds);
    void rowFinished(int row, const RowResult &result);

    // The status line (statusLineText), each running file named by its
    // row's caption's file name; without runningFiles only the batch's part:
    // "[3/20] 41% 2:10 left".
    QString text(bool runningFiles = true) const;
    // How many of the inputs converted, were up to date (update mode only),
    // in how long when elapsedMs is given, and how many failed:
    // "Converted 18 of 21 files in 0:42; 3 failed."
    QString summaryText(std::optional<qint64> elapsedMs) const;

    int converted() const { return m_converted; }
    int upToDate() const { return m_upToDate; }
    // Update mode: rows left alone, a file this program did not make at
    // their output's name.
    int leftAlone() const { return m_leftAlone; }
    // Rows that failed or whose converter could not start, and the inputs
    // that failed before the batch.
    int failed() const { return m_failed + m_failedBefore; }

private:
    double secondsSinceStart() const;

    BatchRequest m_request;
    BatchProgress m_progress;
    // Running rows, in row order.
    QMap<int, RunningFile> m_running;
    // Rows whose converter has given their duration.
    QSet<int> m_measured;
    QElapsedTimer m_sinceStart;
    std::function<double()> m_clock;
    // Rows ended, and inputs that failed before the batch.
    int m_done = 0;
    int m_failedBefore = 0;
    int m_converted = 0;
    int m_upToDate = 0;
    int m_leftAlone = 0;
    int m_failed = 0;
};
