#pragma once

#include "converterarguments.h"
#include "converterprocess.h"

#include <QObject>
#include <QString>
#include <QStringList>

class WindowOperations;

// Converts the window's input rows one after another. A Convert request
// checks the output folder and the converter tool, then starts the first row;
// each row's output gets a fresh name, reserved on disk before the child
// starts. The end of a child is acted on as soon as it is notified, and the
// window's one-second timer (TimerTimer) polls the child's output for the
// progress display and backs the notification up.
class BatchDriver : public QObject
{
    Q_OBJECT

public:
    explicit BatchDriver(WindowOperations &window, QObject *parent = nullptr);
    ~BatchDriver() override;

    void ConvertButtonClick();
    void TimerTimer();

    // Kills a child that is still running and removes the partial output it
    // was writing; an ended child and its output are left alone.
    void terminateChild();

    // True from a started batch until it ends.
    bool isBatchRunning() const { return m_batchRunning; }

    // Where the converter tool is looked for: the program's own folder first,
    // then searchPath.
    QString FAppDir;
    QStringList converterSearchPath;

    // Batch state, readable by the window and by tests.
    const QString &currentOutput() const { return FCurrentOutput; }
    qint32 currentIndex() const { return FCurrentIndex; }
    ConverterProcess &process() { return FProcessInfo; }

signals:
    // A row's child has ended and its output was judged; outputPath is empty
    // when the row failed.
    void rowFinished(int row, const QString &outputPath);
    // A row's output is converted but the input's tags could not be carried
    // over to it; the output is as the converter left it. Emitted before
    // rowFinished.
    void tagsNotCopied(int row, const QString &reason);
    // The batch has ended: after its last row, or when a child could not start.
    void batchEnded();

private:
    void startFrom(int row);
    void StartConvert(const QStringList &args);
    void progressStep(const QString &text);
    void childEnded();
    void childFinishedNotified();
    void handleEndIfEnded();
    void endBatch();
    void failRow(int row);
    template <typename Body> void guarded(Body body);

    WindowOperations &m_window;
    ConverterProcess FProcessInfo;
    QString m_converter;
    QString FCurrentName;
    QString FCurrentOutput;
    qint32 FCurrentIndex = -1;
    bool FInTimer = false;
    bool m_endPending = false;
    bool m_batchRunning = false;
};
