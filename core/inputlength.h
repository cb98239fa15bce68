#pragma once

#include <optional>

class QIODevice;

// How long an input says it is, in seconds, read from its own headers rather
// than from what a decoder made of it, so that a file cut short or a chained
// Ogg whose later links the converter cannot follow is told apart from a
// complete conversion:
// - ASF: the File Properties object's play duration less its preroll; none
//   for a broadcast (live) file, whose durations mean nothing;
// - Ogg: the sum over its chained links of the longest audio stream of each
//   (Vorbis, Opus, FLAC, Speex), from each stream's last granule position;
//   a link whose stream ends early counts only what it holds.
// Nothing when the device holds neither or its headers make no sense. Reads
// only headers (for Ogg every page's, skipping the payloads), a bounded
// amount of memory however the file is made.
std::optional<double> declaredLength(QIODevice &input);
