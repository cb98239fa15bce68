#pragma once

#include "childprocess.h"
#include "fileidentity.h"
#include "readerconfinement.h"
#include "tagset.h"

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QTimer>


// What reading an input's tags came to: the tags, or why there are none.
struct TagReadOutcome {
    bool ok = false;
    // When ok, the tags and what was seen of the audio; family None when
    // the input is neither ASF nor Ogg. When not, what the reader saw of
    // the audio before and after the damaged tags, if it answered at all
    // (else nothing is known: no flag set, no header, no length).
    TagSet tags;
    QString reason; // when not ok, in words for "Tags not copied: <name>: <reason>"
};
Q_DECLARE_METATYPE(TagReadOutcome)

// Reads an input's tags in a child of its own, the helper program
// tonkari-tagreader, so that no input, however it is made, can take the
// program down, freeze it or fill its memory:
// - the child gets the input as its standard input, opened here without
//   blocking and checked to be the very regular file recorded before the
//   conversion (FileIdentity); it opens nothing itself;
// - its address space is limited (512 MiB: setrlimit RLIMIT_AS; a job
//   object's process memory limit on Windows), so is its CPU time; it
//   inherits no descriptor but its standard streams, dumps no core, writes
//   no file, and dies with this program;
// - it must answer within 20 s of wall time, and its answer may not exceed
//   kTagSetLimit;
// - nothing here waits: the event loop runs on while the child reads.
//
// Use: record the input's FileIdentity when its conversion starts and
// start() beside the converter; finished() then comes once, later, with the
// answer (the container, the declared length, the tags) or the reason (an
// input that cannot be opened included), unless stop() came first. A
// Conversion (conversion.h) judges the row by it and writes the tags with
// writeTagSet() (tagcopy.h).
class TagReaderProcess : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 kMemoryLimit = 512 * 1024 * 1024;
    static constexpr int kTimeLimitMs = 20000;

    explicit TagReaderProcess(QObject *parent = nullptr);
    // Stops a reader still running, at once.
    ~TagReaderProcess() override;

    // The helper program: tonkari-tagreader beside this program (the build
    // tree, Windows), else in ../libexec/tonkari (an installed Tonkari).
    static QString defaultProgram();
    // Another reader program, for tests.
    void setProgram(const QString &program) { m_program = program; }
    // Other limits, for tests.
    void setLimits(qint64 memoryBytes, int timeLimitMs);

    // Starts reading the tags of the input at path, which must still be the
    // file identity names; a reader still running is stopped first. Returns
    // at once.
    void start(const QString &path, const FileIdentity &identity);
    bool isRunning() const { return m_child.isRunning(); }
    // Ends a running reader at once; no finished() follows.
    void stop();

    // What the wall-time limit does when it strikes: stops the reader and
    // reports it. Public so that tests can strike it.
    void timeLimitReached();

    // Within a slot connected to finished(): the outcome itself, moved out
    // rather than copied, since its tags may take tens of MiB. Receivers
    // called after the one that takes it see it empty.
    TagReadOutcome takeOutcome() { return std::move(m_outcome); }

signals:
    void finished(const TagReadOutcome &result);

private:
    void takeOutput(QByteArrayView data);
    void childEnded(const ProcessResult &result);
    void finishWith(TagReadOutcome outcome);

    QString m_program;
    qint64 m_memoryLimit = kMemoryLimit;
    int m_timeLimitMs = kTimeLimitMs;
    ChildProcess m_child;
    // A start failure's reason is already in the user's words (the input
    // could not be opened, or the reader confined), rather than the
    // system's for a program that could not be run.
    bool m_failureWorded = false;
    OpenedFile m_input;
    TagSetReader m_output;
    // What finished() reports, while it is being reported.
    TagReadOutcome m_outcome;
    QTimer m_timer;
    ReaderConfinement m_confinement;
};
