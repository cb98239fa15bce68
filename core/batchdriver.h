#pragma once

#include "converterarguments.h"
#include "converterprocess.h"
#include "outputnaming.h"
#include "reservedfile.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class WindowOperations;

// Converts the window's input rows, up to maxJobs() at a time (the window
// uses one). A Convert request checks the output folder and the converter
// tool, then starts rows in list order; each row's output gets a fresh name,
// reserved on disk as its child starts. The end of a child is acted on as
// soon as it is notified, and the window's one-second timer (TimerTimer)
// polls the children's output for the progress display and backs the
// notification up. Every ended child is judged in one place: it converted
// its row only when it exited by itself with 0, said nothing of failing to
// write its output, and left a non-empty file that is still the very file
// reserved for it. Anything else fails the row and removes that file.
class BatchDriver : public QObject
{
    Q_OBJECT

public:
    static constexpr int kMaxJobs = 64;

    explicit BatchDriver(WindowOperations &window, QObject *parent = nullptr);
    ~BatchDriver() override;

    void ConvertButtonClick();
    void TimerTimer();

    // How many children may run at once, 1 to kMaxJobs; read by Convert.
    void setMaxJobs(int jobs);
    int maxJobs() const { return m_maxJobs; }

    // Ends a running batch at once: every running child is stopped and the
    // partial output it was writing removed (a child that turns out to have
    // ended by itself is judged as usual, without messages), no further row
    // starts, the window goes idle and batchEnded() follows. Safe from any
    // handler, also while the driver waits in a message box or pumps events.
    void stop();
    // True when the last batch ended through stop().
    bool wasStopped() const { return m_stopRequested; }

    // Kills the children that are still running and removes the partial
    // outputs they were writing; children that ended by themselves and their
    // outputs are left alone. Touches neither the window nor the batch
    // state: for a window that is going away.
    void terminateChild();

    // True from a started batch until it ends.
    bool isBatchRunning() const { return m_batchRunning; }

    // Where the converter tool is looked for: the program's own folder first,
    // then searchPath.
    QString FAppDir;
    QStringList converterSearchPath;
    // The highest number an output name's "-<n>" suffix is given before a
    // row whose every name is taken fails.
    int maxOutputSuffix = kMaxOutputSuffix;

    // The row started last and its output, readable by the window and by
    // tests; with one child at a time, the row being converted.
    const QString &currentOutput() const { return FCurrentOutput; }
    qint32 currentIndex() const { return FCurrentIndex; }
    // The child of the first job slot: with one child at a time, the child.
    ConverterProcess &process();

signals:
    void rowStarted(int row);
    // The converted size of a running row, as the status panel shows it.
    void rowProgress(int row, const QString &sizeText);
    // A row's child has ended and its output was judged; outputPath is empty
    // when the row failed.
    void rowFinished(int row, const QString &outputPath);
    // A row's output is converted but the input's tags could not be carried
    // over to it; the output is as the converter left it. Emitted before
    // rowFinished.
    void tagsNotCopied(int row, const QString &reason);
    // No output name could be reserved for row: the folder refused the file.
    void outputNotWritable(int row, const QString &folder, const QString &reason);
    // The converter could not be started; reason is the system's.
    void startFailed(const QString &reason);
    // The batch has ended: after its last row, when a child could not start,
    // or through stop().
    void batchEnded();

private:
    struct Job;

    void startNext();
    bool StartConvert(Job &job, const QStringList &args);
    void progressStep(Job &job, const QString &text);
    void childEnded(Job &job);
    void judge(Job &job, bool exitedCleanly, bool quiet);
    void childFinishedNotified(Job &job);
    void handleEndIfEnded(Job &job);
    void endBatch();
    void failRow(int row, const QString &name);
    void setTimer(bool enabled);
    int activeJobs() const;
    Job *freeJob();
    template <typename Body> void guarded(Body body);

    WindowOperations &m_window;
    std::vector<std::unique_ptr<Job>> m_jobs;
    int m_maxJobs = 1;
    QString m_converter;
    QString FCurrentName;
    QString FCurrentOutput;
    qint32 FCurrentIndex = -1;
    int m_nextRow = 0;
    bool FInTimer = false;
    bool m_timerOn = false;
    bool m_batchRunning = false;
    bool m_stopRequested = false;
    bool m_startFailed = false;
};
