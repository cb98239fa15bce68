#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>

// How one row ended.
struct RowResult {
    enum class Outcome {
        Converted,    // output holds the converted input
        Failed,       // no output; reason says why when known
        Stopped,      // the batch was stopped while the row converted
        CouldNotStart, // the converter could not be started; reason is the system's
        UpToDate       // update mode: output already holds this input as it is now; nothing ran
    };

    Outcome outcome = Outcome::Failed;
    // The output's path when converted, or up to date.
    QString output;
    // Converted in update mode over an older output made from the input,
    // which the new one replaced at its name.
    bool replaced = false;
    // Update mode, with UpToDate: the file at the output's name was not made
    // by this program (another tool's, or its record dropped by a tagger);
    // it was left as it was and nothing converted.
    bool leftAlone = false;
    // Why the row failed or could not start, when known.
    QString reason;
    // The output folder refused the file; reason is the system's, and
    // outputFolder the folder that refused it.
    bool outputRefused = false;
    QString outputFolder;
    // For a converted row: whether the input's tags reached the output (or
    // it had none to carry), and if not, why. Set by whoever converted the
    // row; nothing claims it by default.
    bool tagsCopied = false;
    QString tagsReason;
    // Tags cut to what the output can hold, each described
    // ("TITLE (40,000 characters, 32,766 kept)").
    QStringList tagsCut;
    // Tags of the input that the output cannot hold, grouped by why
    // ("WM/MCDI (binary values)").
    QStringList tagsNotCopied;
    // Plain sentences about a converted row's output that the user should
    // know (damaged audio, a lossy input kept as lossless), without the path.
    QStringList warnings;

    bool converted() const { return outcome == Outcome::Converted; }
};

Q_DECLARE_METATYPE(RowResult)
