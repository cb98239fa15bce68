#pragma once

#include "batchdriver.h"
#include "inputwalk.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

// What update mode knows, once its batch has ended, to tell this program's
// outputs whose input is gone.
struct GoneInputsLook {
    QString outputFolder;
    bool wmaToOgg = true;
    QList<BatchRow> rows;
    // The folders the walks read, each with where its files' outputs go.
    QList<WalkedFolder> walked;
    // The outputs this run made or found at its rows' names (cleaned paths):
    // never opened.
    QSet<QString> made;
    // Asked before each folder: once it says so, the look ends with what it
    // found.
    std::function<bool()> stopped;
};

// The outputs (whole paths) of this program's in the folders the batch went
// through whose input is gone; nothing is changed. Only the output folders
// mirroring a folder the walks read are looked in, and the output folder
// itself when files were given themselves; only files with the output
// extension that carry this program's record (ownoutputs.h) and that this
// run did not make count. An output is gone when its record's place is no
// row's, and:
// - in a mirrored folder, no entry of the name its record holds stands in
//   the input folders mirrored there;
// - in the output folder itself (a file given itself, whose record holds its
//   whole path), its input's whole path is found, from the output's name
//   and the folders of the files given this run, and nothing stands there.
//   An input that was elsewhere is not known, and its output not counted.
QStringList outputsWithoutInput(const GoneInputsLook &look);
