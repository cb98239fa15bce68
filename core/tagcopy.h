#pragma once

#include <QString>

// Carries the tags and cover pictures of a converted input over to its
// output, WMA (ASF) to Ogg or Ogg to WMA, through TagLib's unified property
// names, so WM/Year and DATE, WM/TrackNumber and TRACKNUMBER, WM/PartOfSet and
// DISCNUMBER map onto each other, and WM/Picture, METADATA_BLOCK_PICTURE and
// the old-style COVERART onto each other. The output ends up holding the
// input's tags and nothing else of the tags the properties cover.
//
// The output is replaced only by a complete rewrite written aside and renamed
// over it: when anything fails it is left exactly as it was, false is
// returned and reason, when given, says why. An input that is neither ASF
// nor Ogg at all, and one that carries no tags or pictures, have nothing to
// carry: true, and the output is not touched.
bool copyTags(const QString &inputPath, const QString &outputPath, QString *reason = nullptr);
