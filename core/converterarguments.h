#pragma once

#include <QString>
#include <QStringList>

// Arguments for one conversion: the input's format is fixed by the direction,
// both paths go through ffmpeg's "file:" protocol so no name is read as an
// option or another protocol, and an Ogg input's stream tags become the
// output's tags.
QStringList converterArguments(const QString &inputPath, const QString &outputPath, bool wmaToOgg);
