#pragma once

#include <QList>
#include <QString>

#include <optional>
#include <vector>

// How far a batch has got, each row weighed by its input's size: within one
// direction the size of a file follows its length closely enough, and it is
// known before any converter has run. A finished row (converted or not)
// counts whole, a running one by its own percentage once that is known.
class BatchProgress
{
public:
    // sizes: each row's input size in bytes (negative when unknown).
    explicit BatchProgress(const QList<qint64> &sizes);

    // percent: how far the row's converter has got, -1 when not known.
    void setRunning(int row, int percent);
    void setFinished(int row);

    // The share of the batch's work done, 0 to 1.
    double fractionDone() const;

private:
    std::vector<double> m_weights;
    // Per row: -1 waiting or running without a percentage, 0 to 100 running,
    // 101 finished.
    std::vector<int> m_state;
    double m_total = 0;
};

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

// text cut to at most width characters, its end replaced by "..." when cut.
QString fitToWidth(const QString &text, int width);
