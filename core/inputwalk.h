#pragma once

#include <QString>
#include <QStringList>

// The files among paths whose extension is suffix (without its dot, any
// case), in order: a file stands for itself, a folder for the matching files
// inside it and its subfolders, sorted by path. A link to a folder is followed
// unless it leads to a folder already walked, so link loops end.
QStringList inputFilesIn(const QStringList &paths, const QString &suffix);
