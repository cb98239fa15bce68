#pragma once

#include "completionrecord.h"
#include "converterarguments.h"
#include "converterprocess.h"
#include "fileidentity.h"
#include "progress.h"
#include "reservedfile.h"
#include "rowresult.h"
#include "tagreaderprocess.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// What a row is converted with: the converter tool, its arguments' input,
// the reserved output and the direction.
struct ConversionJob {
    QString converter;
    QString input;
    std::unique_ptr<ReservedFile> output;
    bool wmaToOgg = true;
    OutputQuality quality;
    // An older output this program made from the input, adopted: the
    // finished output takes its name in one step, and only while the name
    // still holds it. Null for a plain conversion.
    std::unique_ptr<ReservedFile> replaces;
};

// One row's life, from its reserved output to its one RowResult. It owns the
// reserved output, the converter child and the tag-reader child, and goes
// through these states:
//
//   Reserved   -> Converting   start(): the converter and the limited reader
//                              child start side by side; the reader answers
//                              the input's container, declared length and
//                              tags while the converter works.
//   Converting -> Reading      the converter ended well and left a file that
//                              is still the one reserved; the reader's
//                              answer is awaited.
//   Reading    -> WritingTags  the answer came, and the output is whole by it
//                              (no shorter than the input's declared length)
//   WritingTags-> Done         the tags are written into the output, held by
//                              its identity throughout.
//   any        -> Done         a failure, or stop().
//
// finished() comes once, on the way into Done. Nothing here waits: every
// step is taken when a child's end or answer is delivered, or when poll()
// finds it.
class Conversion : public QObject
{
    Q_OBJECT

public:
    enum class State { Reserved, Converting, Reading, WritingTags, Done };

    // reader: the tag-reader program to use, empty for the default one.
    explicit Conversion(QObject *parent = nullptr);
    // A child still running is killed and the partial output it was writing
    // removed once it is gone; a finished output is left. Nothing is
    // reported.
    ~Conversion() override;

    // The reader program and its limits, for tests.
    TagReaderProcess &tagReader() { return m_reader; }

    // Starts converting; returns at once. The output must be reserved.
    void start(ConversionJob job);

    // Reads what the converter said since the last poll and reports
    // progress; an end not yet delivered is taken in. For the front end's
    // timer.
    void poll();

    // Ends the row at once through its state: a conversion still running is
    // killed and its partial output removed (Stopped); one whose converter
    // has ended is judged with what is known and keeps its output, without
    // the tags whose answer has not come ("the batch was stopped").
    // finished() is emitted before this returns.
    void stop();

    State state() const { return m_state; }
    const QString &outputPath() const { return m_outputPath; }

signals:
    // The converted size as the status panel shows it, and how far the
    // conversion has got in percent, -1 when that is not known.
    void progress(const QString &sizeText, int percent);
    // The input's length in seconds, once known: what the converter
    // measured, else what the input's headers declare. Comes with each
    // progress() from then on.
    void duration(double seconds);
    void finished(const RowResult &result);

private:
    void converterEnded(const ProcessResult &result);
    void answered();
    void showProgress(const QString &text);
    // Judges a converter that ended well once the reader's answer is in,
    // or without it (stopped); writes the tags; finishes.
    void complete(bool stopped);
    void fail(const QString &reason, bool removeOutput);
    void finish(RowResult result);

    State m_state = State::Reserved;
    QString m_input;
    QString m_outputPath;
    bool m_wmaToOgg = true;
    // The output is to be lossless (FLAC).
    bool m_lossless = false;
    FileIdentity m_inputIdentity;
    std::unique_ptr<ReservedFile> m_output;
    std::unique_ptr<ReservedFile> m_replaces;
    std::optional<CompletionRecord> m_record;
    ConverterProcess m_converter;
    ConverterOutputScanner m_scan;
    TagReaderProcess m_reader;
    std::optional<TagReadOutcome> m_answer;
};
