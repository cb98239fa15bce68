#pragma once

#include "processresult.h"

#include <QByteArrayView>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QProcess;

// One child program at a time, the one way this program runs any: started
// hidden, with no shell; nothing here blocks: the start, the end and a kill
// are all reported or carried out through the event loop.
//
// Each start() begins a run of its own, and every event of the child is
// tied to its run: an end, a start failure or output of an earlier run
// (one queued before a kill, or taken in by takeEndIfEnded()) never reaches
// a later one. A run ends once: done() with its ProcessResult, or the
// result returned by takeEndIfEnded(), or kill(), after which nothing of the
// run is reported (whoever kills has decided what the run came to).
class ChildProcess : public QObject
{
    Q_OBJECT

public:
    // How a run's child is started.
    struct Launch {
        QString program;
        QStringList arguments;
        // Standard error joins standard output (the converter, whose
        // progress and errors are one text); else it is discarded.
        bool mergeErrors = true;
        // Standard input an open pipe that is never written; else the null
        // device (prepare may put a file there instead).
        bool openInput = true;
        // Before the start: the platform's ties and limits (ChildLife,
        // ReaderConfinement).
        std::function<void(QProcess &)> prepare;
        // Once the child has started: false, with the reason as the user is
        // to read it, when it must not run (it is killed, and the run ends
        // as one that could not start, with that reason).
        std::function<bool(QProcess &, QString *)> started;
    };

    explicit ChildProcess(QObject *parent = nullptr);
    // A child still running is killed and reaped later, without waiting.
    ~ChildProcess() override;

    // Called with every chunk of the child's output as it arrives, in
    // order, the last of it before the run's end is reported; the one
    // reader of what the child says. It may kill().
    void setOutputObserver(std::function<void(QByteArrayView)> observer) { m_observer = std::move(observer); }

    // Starts a new run (killing the one before, if any). done() follows
    // once, also when the program cannot be started, never from within
    // this call.
    void start(Launch launch);
    // Starts a new run that ends, later, as one that could not start, with
    // reason: for a child that was found unfit to start before it was.
    void failToStart(const QString &reason);

    // True from start() until the run's end was reported or it was killed.
    bool isRunning() const { return m_running; }

    // Looks, without waiting, whether the child has ended though its end
    // was not yet reported; if so, returns its result, which done() then
    // never repeats.
    std::optional<ProcessResult> takeEndIfEnded();

    // Ends the run without done(); the child is killed without waiting and
    // reaped in the background (at the latest when the application object
    // goes). afterEnd, when given, runs once the child is gone (at once when
    // there was none).
    void kill(std::function<void()> afterEnd = {});

    // Process id of the running child, 0 when there is none.
    qint64 processId() const;

signals:
    void done(const ProcessResult &result);

private:
    void takeOutput(quint64 run);
    void deliver(quint64 run);
    std::optional<ProcessResult> endOfRun();
    void detach(std::function<void()> afterEnd = {});

    std::unique_ptr<QProcess> m_process;
    std::function<void(QByteArrayView)> m_observer;
    // The run now, or the last one; events carry the run they belong to.
    quint64 m_run = 0;
    bool m_running = false;
    // Why the run's child must not run (it was killed), or why it could
    // not be started at all.
    QString m_refused;
};
