#pragma once

// The names a tag goes by in a TagSet, in a WMA file (ASF attributes) and in
// an Ogg file (Vorbis comments), in one table for the reader and the writer,
// and what becomes of a TagSet on its way to an output: names spelled the
// output's way, values the formats write differently converted, what
// describes the input's encoding left out, NULs cut. Free of Qt and TagLib.
// docs/formats.md lists the table and its sources.

#include "tagset.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The TagSet name of an ASF attribute: the name the table gives it
// (WM/AlbumTitle is ALBUM, WM/ContentGroupDescription GROUPING), else the
// attribute's own name; empty when it describes the input's encoding
// (IsVBR, WMFSDKVersion, ...) and is left out. Matched without case, as
// taggers disagree on the case of names Windows does not define
// (replaygain_track_gain).
std::string tagNameOfAsfAttribute(std::string_view attribute);

// The content description object's four texts, in the object's order:
// each its ASF attribute (which holds the field's further values, as
// ffmpeg and TagLib write them) and its TagSet name. The object's fifth
// text, the rating, carries nothing.
struct AsfDescriptionField {
    std::string_view attribute;
    std::string_view tagName;
};
inline constexpr int kAsfDescriptionFields = 4;
const AsfDescriptionField &asfDescriptionField(int slot);
// The slot of a TagSet name in the content description object; -1 for a
// name it does not hold.
int asfDescriptionSlot(std::string_view tagName);

// The ASF attribute of cover pictures.
inline constexpr std::string_view kAsfPictureAttribute = "WM/Picture";

// The TagSet name of a Vorbis comment field name: upper case, KEY read as
// INITIALKEY; empty when it describes the input's encoding (ENCODER, ...).
std::string tagNameOfVorbisField(std::string_view field);

// Whether the ASF attribute of a TagSet name holds a GUID, which a TagSet
// holds as text ("D1607DBC-E323-4BE2-86A1-48A42A28441E").
bool isGuidTagName(std::string_view name);

// Whether a name, as an input spells it, describes that input's encoding
// rather than the music: left out on the way to any output.
bool describesEncoding(std::string_view name);

// The encoding names left out, as the docs and tests list them; a name
// ending in "*" stands for every name it begins.
const std::vector<std::string_view> &encodingNames();

// The fields of a TagSet as an output is to have them. Each keeps its TagSet
// name (for messages, "TITLE"); outputName() gives the name the output
// spells it by. The fields are the TagSet's own, changed in place: a
// million names cost no second list.
struct OutputTags {
    std::vector<TagField> fields; // in TagSet order
    // What was cut on the way, for "Tags cut" ("ARTIST (a value cut at a NUL
    // character)").
    std::vector<std::string> cuts;
};

// The name an output of family output gives the TagSet name: the ASF
// attribute ("WM/AlbumTitle" for ALBUM, the name itself for a name the
// table does not know), or the Vorbis field name in capitals.
std::string outputName(std::string_view name, TagFamily output);

// The fields of tags as an output of family output (Asf or Ogg) is to hold
// them. Names the output spells otherwise are mapped; WMA's disc "1/2" and
// Ogg's DISCNUMBER and DISCTOTAL become each other, WMA's rating from 0 to
// 99 and Ogg's from 0 to 100 too, and Opus's R128 gains become ReplayGain
// values where the input has none; what describes the input's encoding is
// left out, as is what notCarried() names; each value is cut at its first
// NUL. Pictures are not touched: see pictureText().
OutputTags outputTags(const TagSet &tags, TagFamily output);
// The same, taking tags' fields rather than copying them (a value may be
// tens of MiB): tags is left without fields, the rest as it was. step, when
// given, is called every 1,024 fields; an exception it throws ends the call
// (a tag write that was stopped).
OutputTags outputTags(TagSet &&tags, TagFamily output, const std::function<void()> &step = {});

// The tags of the input that do not reach an output of family output, each
// with why: what the reader could not carry (TagSet::notCarried) and the
// names the output cannot spell (a Vorbis comment name holds only ASCII
// 0x20 to 0x7D without "="), as "Tags not copied" names them: one entry per
// reason, "WM/Ünï, Ä (Ogg tag names hold only ASCII letters, digits and
// signs, without "=" or "~")".
std::vector<std::string> notCarried(const TagSet &tags, TagFamily output);

// A picture's MIME type or description as written: cut at its first NUL,
// which would end the string early in a WM/Picture (and in any reader of C
// strings). *cut is set when it was.
std::string_view pictureText(std::string_view text, bool *cut);
