#pragma once

#include "pathrules.h"

#include <QString>

#include <functional>

// Highest number tried in the "-<n>" suffix of an output name.
inline constexpr int kMaxOutputSuffix = 100000;

// Replaces the file-name part's extension (from its last dot on) by newExt,
// which carries its own leading dot; appends it when there is no dot.
QString changeFileExt(const QString &path, const QString &newExt);

// ".ogg" when converting WMA to OGG, ".wma" the other way.
QString targetExtension(bool wmaToOgg);

// Output path for inputPath in folder: the input's file name with the target
// extension, or with "-1", "-2", ... up to kMaxOutputSuffix before it when the
// plain name is taken. isFree decides whether a candidate may be used; the
// first candidate it accepts is returned, or an empty string when it accepts
// none. The default looks at the disk only: a path is free unless a file
// (not a directory) exists there.
QString MakeOutputFileName(const QString &inputPath, const QString &folder, bool wmaToOgg,
                           const std::function<bool(const QString &)> &isFree = {});

// How a candidate name fared when it was tried.
enum class NameTry {
    Accepted, // the name is ours: the search ends with it
    Taken,    // something is there: the next number is tried
    Refused   // the folder cannot take the file at all: the search ends empty
};

// The same search, ended early when a candidate is refused, with numbers up
// to maxSuffix.
QString MakeOutputFileName(const QString &inputPath, const QString &folder, bool wmaToOgg,
                           const std::function<NameTry(const QString &)> &tryName, int maxSuffix = kMaxOutputSuffix);

// The search itself, by file name in one folder: stem + extension, else
// stem + "-1" + extension, ... up to maxSuffix, the stem cut from its end
// where a name would pass the file system's limit. tryName is given each
// candidate file name; the first it accepts is returned, an empty string
// when it accepts none or refuses one.
QString freeOutputName(const QString &stem, const QString &extension,
                       const std::function<NameTry(const QString &)> &tryName, int maxSuffix = kMaxOutputSuffix);

// An output's whole path: folder and name joined by the native separator
// (none added when folder ends with a separator).
QString outputPath(const QString &folder, const QString &name);

// name as a file system that refuses some names takes it (FAT, exFAT, NTFS
// as Windows sees them): ':' becomes " -", the other characters such a file
// system refuses ('?' '"' '*' '<' '>' '|' '\\' and controls) become the
// nearest it takes, and trailing dots and spaces go. A name it takes as it
// is comes back unchanged; one with nothing left becomes "_".
QString nameForRefusingFileSystem(const QString &name);
