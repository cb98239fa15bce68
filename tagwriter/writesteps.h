#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

class QFile;
struct CompletionRecord;
struct TagSet;

// The steps both formats' writers share. A step that fails throws
// WriteFailure; writeTagSet() turns it into the Failure of its Result at
// its edge, so no exception leaves the tag writer.
namespace tagwrite {

// Ends a write with its reason.
struct WriteFailure {
    QString reason;
};

[[noreturn]] void fail(const QString &reason);

// While one lives, the writes of this thread end with WriteFailure (reason
// kStoppedReason) at the next checkStop() once *stop is set: a write off the
// main thread that a stop abandons ends soon, whatever it was doing.
class StopScope
{
public:
    explicit StopScope(const std::atomic<bool> *stop);
    ~StopScope();
    StopScope(const StopScope &) = delete;
    StopScope &operator=(const StopScope &) = delete;

private:
    const std::atomic<bool> *m_outer;
};
extern const char *const kStoppedReason;
// Called between steps of a write that a stop may cut short: each costs
// no more than a few milliseconds.
void checkStop();
// The same every so many calls, for loops over names or values; cheap
// enough to call for each.
void checkStopEvery(std::size_t &counter);

QString fromUtf8(std::string_view text);
// 40000 as "40,000".
QString grouped(qsizetype number);

// The pictures' entry in the cuts, and any text cut at a NUL.
void notePictureCuts(const TagSet &tags, bool textCut, QStringList &cuts);
void noteCuts(const std::vector<std::string> &from, QStringList &cuts);

// Writes all of data, or false with the file's error string set: a write
// that stops short (a full disk, a size limit) is tried again for the rest,
// which then fails with the system's own reason.
bool writeFully(QFile &to, const char *data, qint64 size);
// Streams what is left of from into to.
void copyRest(QFile &from, QFile &to);
// The written file is its tags (head bytes) and the audio part the record
// states, or the record would not tell the truth.
void expectAudioPart(QFile &temp, qint64 head, const CompletionRecord &record);

} // namespace tagwrite
