#pragma once

#include "fileidentity.h"
#include "processresult.h"

#include <QByteArrayView>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QProcess;

// Path of the converter tool for a program installed in appDir, or an empty
// string when the tool is missing. On Windows the tool and its libraries must
// all lie in appDir; elsewhere an executable "ffmpeg" in appDir wins over the
// first one found in searchPath.
QString findConverter(const QString &appDir, const QStringList &searchPath);

// What findConverter() did not find and how to get it, as one sentence:
// for the command line's refusal and the window's box alike.
QString converterMissingAdvice();

// The directories of the PATH environment variable.
QStringList systemSearchPath();

// One converter child: started hidden with its standard output and standard
// error merged into one pipe, standard input an open pipe that is never
// written. Nothing here blocks: the start, the end and a kill are all
// reported or carried out through the event loop.
class ConverterProcess : public QObject
{
    Q_OBJECT

public:
    explicit ConverterProcess(QObject *parent = nullptr);
    // A child still running is killed and reaped later, without waiting.
    ~ConverterProcess() override;

    // Called with every chunk of the child's output as it arrives, in
    // order, the last of it before done() or takeEndIfEnded() returns; the
    // one reader of what the child says.
    void setOutputObserver(std::function<void(QByteArrayView)> observer) { m_observer = std::move(observer); }

    // Starts program with args (no shell involved). done() follows once,
    // also when the program cannot be started, never from within this call.
    // The child inherits the open files in inherit (and no other of this
    // program's), to be named to it through childPathOf().
    void start(const QString &program, const QStringList &args, const QList<OpenedFile::Native> &inherit = {});

    // True from start() until the child's end has been delivered or it was
    // killed.
    bool isRunning() const { return m_process != nullptr; }

    // Looks, without waiting, whether the child has ended though its end was
    // not yet delivered; if so, returns its result, which done() then never
    // repeats.
    std::optional<ProcessResult> takeEndIfEnded();

    // Kills the child without waiting for it: done() is not emitted, and the
    // child is reaped in the background (at the latest when the application
    // object goes). afterEnd, when given, runs once the child is gone (at
    // once when it had already ended).
    void kill(std::function<void()> afterEnd = {});

    // Process id of the running child, 0 when there is none.
    qint64 processId() const;

signals:
    void done(const ProcessResult &result);

private:
    void takeOutput();
    void deliverEnd();
    void deliverStartFailure();
    ProcessResult endResult() const;
    void detach(std::function<void()> afterEnd = {});

    std::unique_ptr<QProcess> m_process;
    std::function<void(QByteArrayView)> m_observer;
    // Why the running child was killed before it ran, if it was.
    QString m_untied;
};
