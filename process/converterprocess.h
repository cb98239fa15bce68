#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QProcess;

// Path of the converter tool for a program installed in appDir, or an empty
// string when the tool is missing. On Windows the tool and its libraries must
// all lie in appDir; elsewhere an executable "ffmpeg" in appDir wins over the
// first one found in searchPath.
QString findConverter(const QString &appDir, const QStringList &searchPath);

// The directories of the PATH environment variable.
QStringList systemSearchPath();

// One converter child at a time: started hidden with its standard output and
// standard error merged into one pipe, standard input an open pipe that is
// never written. finished() is emitted when the child has ended.
class ConverterProcess : public QObject
{
    Q_OBJECT

public:
    explicit ConverterProcess(QObject *parent = nullptr);
    ~ConverterProcess() override;

    // Starts program with args (no shell involved). A child still running
    // from an earlier start is killed first. Returns false when the child
    // could not be started; nothing is left behind then.
    bool start(const QString &program, const QStringList &args);

    // True from a successful start until release().
    bool hasChild() const;
    // True while the started child has not yet been seen to end.
    bool isRunning() const;
    // True when the child ended by itself with exit code 0.
    bool succeeded() const;
    // True when the child said that it could not write or close its output.
    // ffmpeg says so, and still exits with 0, when the disk fills while it
    // writes the end of a file.
    bool reportedWriteError() const { return m_writeError; }
    // Why the last start failed, in the system's words.
    const QString &startError() const { return m_startError; }

    // What the child wrote since the last call, without waiting. Those bytes
    // are taken in chunks of FReadChunkSize bytes; the text of the last chunk
    // is returned, decoded with the local 8-bit codec and cut at its first
    // zero byte. Empty when nothing was written. Output is taken from the
    // pipe as it arrives and only that last chunk is kept, so memory stays
    // bounded however much the child writes.
    QString ReadPipeText();

    // Blocks until the child has ended, at most msecs; finished() is emitted
    // before it returns. For callers that must not run an event loop.
    bool waitForEnd(int msecs);

    // Stops a child that is still running: kills it and waits, bounded, for
    // it to be reaped. True when this call really stopped it; false when
    // there was no child or it had already ended by itself, though its end
    // was not yet handled, so its own result stands.
    bool terminate();
    // Ends any child and closes its pipes and process handle.
    void release();

    // Process id of the running child, 0 when there is none.
    qint64 processId() const;

signals:
    void finished();

private:
    void takeOutput();
    void scanForWriteError(const QByteArray &data);

    std::unique_ptr<QProcess> m_process;
    static constexpr qint32 FReadChunkSize = 1024;
    // Bytes written since the last ReadPipeText, and those of them that
    // begin at the last chunk boundary.
    qint64 m_sinceRead = 0;
    QByteArray m_lastChunk;
    // The end of what came before, so a message split across two reads is
    // still seen whole.
    QByteArray m_scanTail;
    bool m_writeError = false;
    QString m_startError;
};
