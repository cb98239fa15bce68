#pragma once

#include <QStringList>

class QFile;
struct CompletionRecord;
struct TagSet;

namespace tagwrite {

// Rewrites an Ogg output into temp: the pages of its header packets go
// through TagLib in memory, with tags and the record (when given, its audio
// size filled in from the output); the audio pages after them are streamed
// across, renumbered when the header now takes more or fewer pages. Throws
// WriteFailure.
void writeOgg(TagSet &tags, CompletionRecord *record, QFile &output, QFile &temp, QStringList &cuts);

} // namespace tagwrite
