#pragma once

#include "completionrecord.h"
#include "converterarguments.h"
#include "converterprocess.h"
#include "fileidentity.h"
#include "progress.h"
#include "outputclaim.h"
#include "outputfolder.h"
#include "rowresult.h"
#include "tagreaderprocess.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// What a row is converted with: the converter tool, the input, the
// direction and quality, and the output's claim with the claimer that holds
// the run's room.
struct ConversionJob {
    QString converter;
    QString input;
    // The identity of the file the input's path named when its row was
    // listed; nothing takes the file found at start.
    std::optional<FileId> listed;
    bool wmaToOgg = true;
    OutputQuality quality;
    // The settings that shape the output, as its record states them.
    QByteArray settings;
    std::shared_ptr<OutputClaimer> claimer;
    OutputClaim claim;
};

// One row's life, from its output's claim to its one RowResult. It owns the
// converter child, the tag-reader child and the files it makes in the run's
// room, and goes through these states:
//
//   Idle       -> Converting   start(): the input is opened and checked (a
//                              regular file, the one listed), the
//                              converter reads that very file and writes a
//                              new file in the room; the limited reader child
//                              answers the input's container, declared
//                              length and tags beside it.
//   Converting -> Reading      the converter ended well; the reader's answer
//                              is awaited.
//   Reading    -> WritingTags  the answer came, and the output is whole by it
//                              (no shorter than the input's declared length)
//   WritingTags-> Placing      the tags and the record are written into a
//                              copy in the room, synced to the disk, on a
//                              thread of their own (a huge tag set takes
//                              seconds); the write's end comes back through
//                              the event loop.
//   Placing    -> Done         the copy is put at the claimed name in one
//                              step (or replaces the older output there).
//   any        -> Done         a failure, or stop(): nothing is placed, and
//                              what the row made in the room goes.
//
// finished() comes once, on the way into Done, for every row that left Idle.
// Idle holds no row, so a stop there has nothing to report. Nothing here
// waits: every step is taken when a child's end or answer or the tag
// write's end is delivered, or when poll() finds it. A stop waits only for
// the tag write to see its stop flag, which it checks every few
// milliseconds.
class Conversion : public QObject
{
    Q_OBJECT

public:
    enum class State { Idle, Converting, Reading, WritingTags, Placing, Done };

    explicit Conversion(QObject *parent = nullptr);
    // A child still running is killed; what the row made in the room goes
    // once it is gone. Nothing is reported.
    ~Conversion() override;

    // The reader program and its limits, for tests.
    TagReaderProcess &tagReader() { return m_reader; }

    // Starts converting; returns at once (finished() may follow at once
    // when the input cannot be opened or the room refuses a file).
    void start(ConversionJob job);

    // Reads what the converter said since the last poll and reports
    // progress; an end not yet delivered is taken in. For the front end's
    // timer.
    void poll();

    // Ends the row at once through its state: a conversion still running is
    // killed and nothing placed (Stopped); one whose converter has ended is
    // judged with what is known and placed, without the tags ("the batch was
    // stopped") unless their write was done; one whose tags are being
    // written is Stopped, its copy abandoned and nothing placed. finished()
    // is emitted before this returns.
    void stop();

    State state() const { return m_state; }

signals:
    // The converted size as the status panel shows it, and how far the
    // conversion has got in percent, -1 when that is not known.
    void progress(const QString &sizeText, int percent);
    // The input's length in seconds, once known: what the converter
    // measured, else what the input's headers declare. Comes with each
    // progress() from then on.
    void duration(double seconds);
    // The length the input's headers declare, in seconds, as the reader
    // answered it; at most once, and only for an input that declares one.
    void declaredLength(double seconds);
    void finished(const RowResult &result);

private:
    void converterEnded(const ProcessResult &result);
    void answered();
    void showProgress(const QString &text);
    struct TagWrite;
    // Judges a converter that ended well once the reader's answer is in,
    // or without it (stopped); writes the tags; places the output.
    void complete();
    // Opens the converted file and makes the tagged copy in the room; the
    // reason when either cannot be.
    Result<void> openTagFiles(int *convertedDescriptor, int *taggedDescriptor);
    // Writes the tagged copy: the tags on a thread of their own, whose end
    // comes back as tagsWritten(); with no tags to carry (none read, or
    // stopped before they came) the record at once, and places it.
    void writeTags(RowResult result);
    // The tag write's end: what was cut, or why it failed.
    void tagsWritten(const Result<QStringList> &written);
    // Puts the tagged copy at the claimed name.
    void place(RowResult result);
    // A stop while the tags are written: the write ends, nothing is placed.
    void stopWrite();
    void fail(const QString &reason);
    // The same from the event loop, for a failure found within start().
    void failLater(const QString &reason);
    void finish(RowResult result);
    void dropRoomFiles();
    // Kills a converter still running; its file goes once it is gone.
    void killConverter();

    State m_state = State::Idle;
    // Tells a queued failure from a later row's.
    quint64 m_run = 0;
    ConversionJob m_job;
    FileIdentity m_inputIdentity;
    // Who may read the input (readersOf()): the output gets no more.
    unsigned m_inputReaders = 0444u;
    OpenedFile m_inputFile;
    std::optional<OutputRoom::File> m_converted;
    QString m_tagged;
    std::optional<CompletionRecord> m_record;
    ConverterProcess m_converter;
    ConverterOutputScanner m_scan;
    TagReaderProcess m_reader;
    std::optional<TagReadOutcome> m_answer;
    // The tag write under way, and the row's result waiting for it.
    std::unique_ptr<TagWrite> m_write;
    RowResult m_pending;
    // Within stop(): a row judged now is placed without its tags.
    bool m_stopping = false;
};
