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
    static std::optional<CompletionRecord> ofInput(const QString &path, const QByteArray &settings);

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

class QFile;
struct OutputQuality;

// What the settings that shape an output say, for the record.
QByteArray outputSettingsText(bool wmaToOgg, const OutputQuality &quality);

// How an output already on disk stands to the input about to be converted.
enum class RecordMatch {
    NotOurs,          // no record of ours
    UpToDate,         // made from an input of this name as it is now, with these settings, whole
    SameInputChanged, // made from this very input, which changed since, or otherwise, or cut short
    OtherInput        // made from another input of the same name
};
// Reads the record of the open output file and matches it against input.
RecordMatch matchOutput(QFile &file, const CompletionRecord &input);

inline constexpr std::int64_t kRecordSearchBytes = 1 << 20;
