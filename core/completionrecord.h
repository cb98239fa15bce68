#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

// What every output this program completes says of itself: which input it
// was made from (a hash of the input's file name), that input's size and
// modification time when its conversion started, and the output's own size
// once whole. Written as the tag writer's last step into the output's tags
// (an Ogg comment TONKARI_SOURCE, a WMA attribute Tonkari/Source, first of
// the extended content description), as text of one fixed width, so that
// the size it states is the size of the file that holds it.
//
// A later run in update mode reads it back: an output whose record names the
// input as it is now, and whose size is still the one recorded, is up to
// date; one that names the input but not as it is now (or is no longer
// whole) is this program's to replace; anything else is someone else's file.
struct CompletionRecord {
    std::uint64_t nameKey = 0;
    std::int64_t inputSize = 0;
    // Milliseconds since the epoch.
    std::int64_t inputModified = 0;
    std::int64_t outputSize = 0;

    // The record of the input at path as it is now, output size 0; nothing
    // when no regular file is there.
    static std::optional<CompletionRecord> ofInput(const QString &path);

    // The fixed-width text ("tonkari/1 name=... size=... mtime=... out=...").
    QByteArray text() const;
    static std::optional<CompletionRecord> parse(const QByteArray &text);

    bool sameInputName(const CompletionRecord &other) const { return nameKey == other.nameKey; }
    bool sameInputState(const CompletionRecord &other) const
    {
        return nameKey == other.nameKey && inputSize == other.inputSize && inputModified == other.inputModified;
    }
};

// The length of CompletionRecord::text().
inline constexpr int kCompletionRecordSize = 97;
// The tag names the record goes under.
inline constexpr char kRecordOggName[] = "TONKARI_SOURCE";
inline constexpr char kRecordAsfName[] = "Tonkari/Source";

// How an output found at an input's output name stands.
struct RecordedOutput {
    enum class State {
        NotOurs,  // no regular file, no record, or the record names another input
        UpToDate, // made from the input as it is now, and whole
        Stale     // made from this input, but it has changed since, or the output is no longer whole
    };
    State state = State::NotOurs;
};

// Looks at the file at path (a link at the name is not followed) for the
// record of input. Only the start of the output's tags is read: the walk over
// ASF objects to the extended content description, or the first Ogg pages,
// at most kRecordSearchBytes of them.
RecordedOutput::State recordedState(const QString &outputPath, const CompletionRecord &input);

inline constexpr std::int64_t kRecordSearchBytes = 1 << 20;
