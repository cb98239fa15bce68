#pragma once

#include <QString>
#include <QStringList>

#include <string>
#include <string_view>
#include <vector>

class QFile;
struct CompletionRecord;
struct TagSet;

// The steps both formats' writers share. A step that fails throws
// WriteFailure; writeTagSet() turns it into its reason at its edge, so no
// exception leaves the tag writer.
namespace tagwrite {

// Ends a write with its reason.
struct WriteFailure {
    QString reason;
};

[[noreturn]] void fail(const QString &reason);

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
