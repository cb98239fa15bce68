#pragma once

// Reads the tags and pictures of an input: an ASF (WMA) file, or the audio
// stream of an Ogg file that the converter takes. This is the part of the
// program that parses untrusted bytes, so it trusts none of them: every
// length and count is checked against what holds it, the file is read front
// to back once, and what it keeps is bounded by kTagSetLimit.
//
// ASF: the content description object (title, author, copyright,
// description) and the attributes of the extended content description,
// metadata and metadata library objects. Attributes are taken object by
// object in that order, each object's in file order: writers put the first
// value of a name in the extended content description and further values in
// the metadata library, which sits in the header extension, often ahead of
// the others in the file. Numeric attributes (WORD, DWORD, QWORD, BOOL) are
// read as decimal text. Title, Author, Copyright and Description attributes
// are further values of TITLE, ARTIST, COPYRIGHT and COMMENT.
//
// Ogg: of the logical streams that begin the file (each serial number met
// before a stream's second page, flagged as a beginning or not, as the
// converter finds them), the audio stream with the
// most channels, the first of equals (Vorbis, Opus, FLAC or Speex), as the
// converter picks its audio stream; its comment header, and for FLAC its
// picture blocks. A METADATA_BLOCK_PICTURE field is a picture; an old-style
// COVERART field becomes a front cover of the type its data shows (else of
// the type COVERARTMIME names).

#include "tagset.h"
#include "tagsource.h"

#include <cstdint>
#include <string>
#include <string_view>

struct TagReadResult {
    // The tags, and what was seen of the audio. Where the tags could not be
    // read, only the latter: damaged or oversized tags never hide a
    // protected, absent or damaged stream, so the walk goes on past them.
    TagSet tags;
    // Why the tags could not be read, in words for a message ("the input's
    // tags are damaged"); empty when they were. A file that is neither ASF
    // nor Ogg is no failure: its TagSet's family is None.
    std::string reason;
};

TagReadResult readTagSet(TagSource &source);
