#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <cstdint>
#include <optional>
#include <string_view>

// What every output this program completes says of itself: which input it
// was made from (a hash of the input's file name, and one of its whole
// path), that input's size and modification time when its conversion
// started, what the output was made with (direction and quality), and the
// size of the output's audio part: everything after its tags (ASF: the file
// less its Header Object; Ogg: from the first page after the header packets
// to the end). Tags edited later (ReplayGain, lyrics) change only what comes
// before, so they leave an output whole; a cut or grown audio part does not.
//
// The tag writer puts it into the output's tags as its own field (an Ogg
// comment TONKARI_SOURCE, a WMA attribute Tonkari/Source in the extended
// content description) as text of one fixed width. A later run in update
// mode reads it back with readCompletionRecord() and judges it against the
// input with matchRecord().
struct CompletionRecord {
    // The version of the text the record was read from: 1 for records
    // written before the whole path and the settings were held (their
    // pathKey and settingsKey are unknown, and their audioSize is the whole
    // output's size), 2 for this program's own.
    int version = 2;
    std::uint64_t nameKey = 0;
    std::optional<std::uint64_t> pathKey;
    // Not written: the input's whole path as Qt holds it, which records made
    // before places were kept (and for files given themselves) hold.
    std::optional<std::uint64_t> wholePathKey;
    std::optional<std::uint64_t> settingsKey;
    std::int64_t inputSize = 0;
    // Milliseconds since the epoch.
    std::int64_t inputModified = 0;
    std::int64_t audioSize = 0;

    // The record of the input at path as it is now, made with settings
    // (outputSettingsText(), converterarguments.h), audio size 0; nothing when no regular file is
    // there. path is the input's name as the user gave it, never a stand-in
    // such as a descriptor's name: its whole path is what is recorded.
    // place, when given, is what the record keeps as the input's path
    // instead: its place below the folder the user gave ("Post/01.wma"), so
    // that a library moved elsewhere keeps its outputs, or the bytes of its
    // own path where path is a stand-in for a name Qt cannot hold.
    static std::optional<CompletionRecord> ofInput(const QString &path, const QByteArray &settings = {},
                                                   const QByteArray &place = {});
    // The key a record holds for bytes: a file name, a place, a native path.
    static std::uint64_t keyOf(const QByteArray &bytes);
    // The key of the whole path path names (made absolute and clean), as
    // ofInput() takes it.
    static std::uint64_t wholePathKeyOf(const QString &path);

    // The fixed-width text ("tonkari/2 name=... path=... set=... size=...
    // mtime=... audio=..."); a record of version 1 is written as version 2
    // with unknown keys as 0.
    QByteArray text() const;
    // Either version's text, exactly of its width.
    static std::optional<CompletionRecord> parse(const QByteArray &text);

    bool sameInputName(const CompletionRecord &other) const { return nameKey == other.nameKey; }
    bool sameInputState(const CompletionRecord &other) const
    {
        return nameKey == other.nameKey && inputSize == other.inputSize && inputModified == other.inputModified;
    }
};

// The length of CompletionRecord::text(), and of the text of a record of
// version 1, which is still read.
inline constexpr int kCompletionRecordSize = 142;
inline constexpr int kCompletionRecordV1Size = 97;
// The tag names the record goes under.
inline constexpr char kRecordOggName[] = "TONKARI_SOURCE";
inline constexpr char kRecordAsfName[] = "Tonkari/Source";
// A tag of either name, in any case: a record carried from an input this
// program made, never to be copied as the output's own.
bool isRecordName(std::string_view name);

// A record as found in an output, with the output's audio part as measured
// in the same pass: nothing where the end of its tags could not be found
// (the file is cut inside them).
struct FoundRecord {
    CompletionRecord record;
    std::optional<std::uint64_t> audioSize;
    std::uint64_t fileSize = 0;
};

// Reads the record of an open output from its start, in one pass forward
// that reads at most kRecordSearchBytes (every head and body read counts,
// empty pages too) and walks at most kRecordSearchSteps objects or pages;
// what lies between is passed over by seeking. The record is taken only
// from its own field: in a WMA the extended content description's attribute
// named exactly Tonkari/Source holding a string; in an Ogg stream (Vorbis,
// Opus, FLAC, Speex) the comment named TONKARI_SOURCE in any case. Text like
// a record in any other field (a COMMENT) is never taken. Nothing when no
// record stands there.
std::optional<FoundRecord> readCompletionRecord(QIODevice &file);

inline constexpr std::uint64_t kRecordSearchBytes = 1 << 20;
inline constexpr std::uint64_t kRecordSearchSteps = 4096;

// How an output found at an input's output name stands towards that input.
enum class RecordMatch {
    NotOurs,          // no record: a file of someone else's, or one never finished
    UpToDate,         // made from an input of the same file name, size, time and settings, and whole
    SameInputChanged, // made from this very input (same whole path), but it or the settings changed, or the
                      // audio part is no longer whole
    OtherInput        // a record of ours for another input (or one too old to tell, that is not up to date)
};

// The judgement of found against the record of the input as it is now
// (CompletionRecord::ofInput()). The whole path is not needed to be up to
// date, so a library moved elsewhere stays up to date; it is needed to
// replace. A record of version 1 holds no settings: it is up to date as it
// was before (name, size, time, and the whole output's size).
RecordMatch matchRecord(const std::optional<FoundRecord> &found, const CompletionRecord &input);

