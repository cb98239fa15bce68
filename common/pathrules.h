#pragma once

#include <QChar>
#include <QString>

// How this platform spells paths: which characters separate folders, where
// a path's file name starts and what its folder is. Paths may use either
// separator the platform takes; nothing here touches the disk.

// '/' everywhere; on Windows also '\'.
bool isSeparator(QChar c);

// A separator, or on Windows also the colon after a drive letter or before
// a stream name: where a path's file name may start.
bool endsFolderPart(QChar c);

// A root folder as folderPart() gives it: "/", or on Windows also "D:\".
bool isRoot(const QString &folder);

// Text after the last separator (on Windows also after a colon: a drive
// letter's, or the one before a stream name); the whole text when there is
// none.
QString fileNamePart(const QString &path);

// The folder part of a file path, without its trailing separator unless it
// is a root ("/", "D:\"); empty for a bare file name.
QString folderPart(const QString &path);

// The longest file name the platform's file systems take: 255 bytes of the
// name as the system encodes it (POSIX), 255 UTF-16 units (Windows).
bool fitsNameLimit(const QString &name);

// name below folder, one '/' between them (none added after a separator,
// as after the root "/" or "D:\"); name alone when folder is empty. The
// separator is Qt's: callers that hand the path to the system convert it.
QString pathBelow(const QString &folder, const QString &name);
