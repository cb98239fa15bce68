#pragma once

#include <QStringList>

class QFile;
struct CompletionRecord;
struct TagSet;

namespace tagwrite {

// Writes a WMA output's new header, with tags and the record (when given,
// its audio size filled in from the output), into temp, then the rest of
// output; what does not fit is cut and described in cuts (see
// writeTagSet()). Throws WriteFailure.
void writeAsf(TagSet &tags, CompletionRecord *record, QFile &output, QFile &temp, QStringList &cuts);

} // namespace tagwrite
