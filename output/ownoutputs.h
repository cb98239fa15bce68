#pragma once

#include "completionrecord.h"
#include "outputfolder.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

// The record of the file an entry found (OutputFolder::look()), read through
// a descriptor of its own: the entry's stays open, unmoved, so a claim can
// go on holding that very file. Nothing when no record stands there.
std::optional<FoundRecord> recordOfEntry(OutputFolder::Entry &entry);

// An output this program made, found in a folder of the output tree.
struct OwnOutput {
    QString path; // its whole path
    QString name; // its file name
    CompletionRecord record;
};

// This program's outputs in the folder subfolder below top ("A/Album"; ""
// for top itself): the regular files named with extension (".ogg", any
// case) that carry its record, each opened without following a link and its
// record read as a claim reads it (recordOfEntry()). Files whose paths are
// in skip are not opened. Folders on the way are opened as a claim opens
// them, one level at a time and never through a link; one that is not there
// is not made, and then nothing is found.
QList<OwnOutput> ownOutputsIn(const OutputFolder &top, const QString &subfolder, const QString &extension,
                              const QSet<QString> &skip);
