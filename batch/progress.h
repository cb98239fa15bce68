#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <optional>

// 1-based position of the first subText in text that begins at or after the
// 1-based position start (start >= 1), or 0 when there is none.
qint32 PosFrom(const QString &subText, const QString &text, qint32 start);

// Integer value of text when it is a whole number: optional leading blanks,
// an optional sign, then decimal digits to the end (hexadecimal after a
// leading "$", "x" or "0x"), within the 32-bit signed range.
std::optional<qint32> parseWholeNumber(const QString &text);

// The converted size shown for one read of the converter's output: the text
// between the first "size=" and the first "time=" after it, lower-cased and
// trimmed, reformatted as a byte count when it is a positive whole number of
// kB or KiB. Nothing when the text holds no such pair.
std::optional<QString> progressSizeText(const QString &text);

// Reads ffmpeg's merged standard output and error as it comes, in chunks of
// any size, and keeps what a conversion's judgement needs. ffmpeg ends
// progress updates with \r and other lines with \n (\r\n on Windows); a line
// may be split across chunks. Memory stays bounded however much ffmpeg
// writes: a line is kept up to MaxLineBytes and the rest of it dropped.
class ConverterOutputScanner
{
public:
    static constexpr qsizetype MaxLineBytes = 4096;

    // names: the input and output arguments as given to ffmpeg ("file:<path>"),
    // which it puts ahead of messages about them ("file:x.ogg: Invalid
    // argument"). shownNames: the same files as the user knows them, in the
    // same order: where ffmpeg names a file by a path the user never gave
    // (a descriptor's, "/proc/self/fd/17"), its reasons name it so.
    explicit ConverterOutputScanner(const QStringList &names = {}, const QStringList &shownNames = {});

    void feed(QByteArrayView bytes);
    // Takes what is left after the last separator as a whole line: for when
    // the child has ended.
    void finish();

    // The first input's duration in seconds from its "Duration:" line;
    // nothing when it says N/A or there was none.
    std::optional<double> inputDuration() const { return m_duration; }
    // True when ffmpeg said it estimated that duration from the file's size
    // and bitrate (an ASF whose size disagrees with its header, such as a
    // cut one, or a streamed one): then it is no measure of the whole input.
    bool durationEstimated() const { return m_durationEstimated; }
    // The output's time in seconds from the latest progress update (negative
    // when ffmpeg says so); nothing before the first one or when it says N/A.
    std::optional<double> reachedTime() const { return m_reachedTime; }
    // Bytes of audio the output got, from the final statistics line
    // ("audio:49kB", to the nearest KiB: 0 means fewer than 512); nothing
    // when ffmpeg ended without that line.
    std::optional<qint64> finalAudioBytes() const { return m_finalAudioBytes; }
    // The output's size in bytes from the latest progress update's "size=".
    std::optional<qint64> outputBytes() const { return m_outputBytes; }
    // Why ffmpeg failed, in its words: the last line it said that is neither
    // its banner, a stream listing, progress, statistics nor a line that only
    // names the step that failed after the line saying why ("Conversion
    // failed!", "Error initializing output stream ..."); without the
    // "[ogg @ 0x...] " of the part that said it or the name of the file it
    // is about ("file:x.ogg: "). Empty when there was none.
    const QString &lastError() const { return m_lastError; }
    // True when ffmpeg said, at the start of a line, that its output could
    // not be written or closed ("Error writing trailer of ...", "Error
    // closing file ...", "av_interleaved_write_frame(): ..."): then even an
    // exit with 0 left no whole output.
    bool writeError() const { return m_writeError; }
    // What the first such line said was wrong ("No space left on device"),
    // empty when it said nothing.
    const QString &writeErrorReason() const { return m_writeErrorReason; }
    // Packets of the input that ffmpeg could not decode: its "Error while
    // decoding stream #0:..." lines, one per packet, with their repeats
    // ("Last message repeated 3 times"). The decoder's own line before each
    // ("[wmav2 @ 0x...] overflow ... in spectral RLE") tells the same packet
    // and is not counted again. ffmpeg conceals some damage without a word,
    // so this names damage; it does not measure it.
    qint64 decodeErrors() const { return m_decodeErrors; }
    // ffmpeg's reports of an Ogg page whose checksum failed ("[ogg @
    // 0x...] CRC mismatch!"), with their repeats: it skips each such page and
    // reads on, so the output lacks what they held. A page read twice is
    // reported twice.
    qint64 badPages() const { return m_badPages; }
    // True when ffmpeg said it met an ASF licence's object ("DRM protected
    // stream detected, decoding will likely fail!", or its "Ext DRM" form).
    bool protectionSeen() const { return m_protectionSeen; }
    // The decoded signal's peak in dB of full scale, as the converter's
    // astats filter said it as it ended ("Peak level dB: 65.8"); nothing
    // when it did not, or for silence (-inf).
    std::optional<double> peakLevel() const { return m_peakLevel; }

    // What came in since the last call, as the progress display reads a
    // pipe: those bytes are taken in chunks of PipeChunkBytes; the text of
    // the last chunk is returned, decoded with the local 8-bit codec and cut
    // at its first zero byte. Empty when nothing came. Only that last chunk
    // is kept, so memory stays bounded however much ffmpeg writes.
    static constexpr qint32 PipeChunkBytes = 1024;
    QString takePipeText();

private:
    void takeLine();
    void keepLastChunk(QByteArrayView bytes);
    // Which count a line of damage added to.
    enum class Damage { None, Packet, Page };
    qint64 &damageCount(Damage kind);

    // A reason's text with each file ffmpeg was given named as the user
    // knows it.
    QString withShownNames(QStringView text) const;

    QStringList m_names;
    QStringList m_shownNames;
    QByteArray m_line;
    enum class Section { Preamble, FirstInput, Other } m_section = Section::Preamble;
    bool m_durationSeen = false;
    std::optional<double> m_duration;
    bool m_durationEstimated = false;
    std::optional<double> m_reachedTime;
    std::optional<qint64> m_finalAudioBytes;
    std::optional<qint64> m_outputBytes;
    QString m_lastError;
    bool m_writeError = false;
    QString m_writeErrorReason;
    qint64 m_decodeErrors = 0;
    qint64 m_badPages = 0;
    bool m_protectionSeen = false;
    std::optional<double> m_peakLevel;
    // The count the last line added to, while that line is the last one
    // said, and that count before it: its repeats are counted from there.
    Damage m_repeated = Damage::None;
    qint64 m_repeatBase = 0;
    // Bytes fed since the last takePipeText(), and those of them from the
    // last chunk boundary on.
    qint64 m_sinceTaken = 0;
    QByteArray m_lastChunk;
};

// The warning for a converted row whose input had packets ffmpeg could not
// decode or Ogg pages whose checksum failed ("the audio is damaged in
// places: ffmpeg could not decode 3 packets; ffmpeg skipped an Ogg page
// whose checksum failed"); empty for none.
QString damagedAudioWarning(qint64 packets, qint64 badPages = 0);

// Seconds of ffmpeg's time notation "[-]HH:MM:SS.xx" (hours of any length);
// nothing for N/A or anything else.
std::optional<double> parseClockTime(QStringView text);

// Seconds left of work of which fractionDone (0 to 1, by input duration) took
// elapsedSeconds: elapsed * (1 - done) / done, rounded to whole seconds.
// Nothing until it can be told: before 3 s have passed or 1 % is done, the
// rate mostly shows start-up.
std::optional<qint64> secondsLeft(double elapsedSeconds, double fractionDone);

// seconds as a clock: "0:05", "2:10", "1:02:03".
QString clockText(qint64 seconds);
