#pragma once

#include <QStringList>

class QFile;
struct CompletionRecord;
struct TagSet;

namespace tagwrite {

// Rewrites an Ogg output into temp: its header packets are read, the
// comment packet (Vorbis, Opus, Speex, or FLAC's comment block) is rendered
// anew with tags and the record (when given, its audio size filled in from
// the output) in the layout the tag library writes (the vendor kept, fields
// by name, then the pictures), and the header packets are paged again, each
// from a page of its own; the audio pages after them are streamed across,
// renumbered when the header now takes more or fewer pages. Each value is
// held once: it leaves the tags as it goes into the packet. Throws
// WriteFailure.
void writeOgg(TagSet &tags, CompletionRecord *record, QFile &output, QFile &temp, QStringList &cuts);

} // namespace tagwrite
