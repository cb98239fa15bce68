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
// Ogg: of the logical streams that begin the file, the audio stream with the
// most channels, the first of equals (Vorbis, Opus, FLAC or Speex), as the
// converter picks its audio stream; its comment header, and for FLAC its
// picture blocks. A METADATA_BLOCK_PICTURE field is a picture; an old-style
// COVERART field becomes a front cover of the type its data shows (else of
// the type COVERARTMIME names).

#include "tagset.h"

#include <cstdint>
#include <string>
#include <string_view>

// A file read front to back.
class TagSource
{
public:
    virtual ~TagSource() = default;
    // Reads up to size bytes into data; fewer only at the end of the file
    // or on a read error.
    virtual std::size_t read(char *data, std::size_t size) = 0;
    // Passes over size bytes; false when fewer were left. By default reads
    // and drops them.
    virtual bool skip(std::uint64_t size);
};

class MemoryTagSource final : public TagSource
{
public:
    explicit MemoryTagSource(std::string_view bytes) : m_rest(bytes) {}
    std::size_t read(char *data, std::size_t size) override;
    bool skip(std::uint64_t size) override;

private:
    std::string_view m_rest;
};

// An open file descriptor, read from where it stands; it stays open.
class FileTagSource final : public TagSource
{
public:
    explicit FileTagSource(int fd) : m_fd(fd) {}
    std::size_t read(char *data, std::size_t size) override;
    bool skip(std::uint64_t size) override;

private:
    int m_fd;
};

struct TagReadResult {
    TagSet tags;
    // Why the tags could not be read, in words for a message ("the input's
    // tags are damaged"); empty when they were. A file that is neither ASF
    // nor Ogg is no failure: its TagSet's family is None.
    std::string reason;
};

TagReadResult readTagSet(TagSource &source);
