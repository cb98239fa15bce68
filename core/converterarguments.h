#pragma once

#include <QString>
#include <QStringList>

// Arguments for one conversion: the input's format is fixed by the direction,
// both paths go through ffmpeg's "file:" protocol so no name is read as an
// option or another protocol, only audio is converted (video and cover
// picture streams are dropped), audio for WMA is shaped into what its encoder
// takes and framed so that libavcodec's decoder gives back every sample from
// the first, in place; the Ogg's samples are numbered from 0; and ffmpeg
// writes no tags: they are carried over afterwards (see copyTags).
QStringList converterArguments(const QString &inputPath, const QString &outputPath, bool wmaToOgg);
