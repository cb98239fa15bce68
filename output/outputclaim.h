#pragma once

#include "completionrecord.h"
#include "outputfolder.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

// What stands at a candidate output name, as a claim sees it.
enum class Standing {
    Nothing,        // no entry at the name
    UsersFile,      // anything that is not an output of ours (a link, a folder, a file without our record)
    OursUpToDate,   // our output of an input of this name, as it is now, made with these settings, whole
    OursChanged,    // our output of this very input (same whole path), since changed, cut short or made otherwise
    OursOtherInput  // our output of another input of the same file name
};

// What a run does with a candidate name.
enum class ClaimAction {
    Fresh,    // the name is free: the output is placed there, never over anything
    UpToDate, // nothing to do: the output there is current
    Replace,  // the output there is replaced in one step by the new one
    Numbered  // the name is kept as it is; the next number is tried
};

// How many files at candidate names one claim reads a record from; the
// names after those count as taken without being read.
inline constexpr int kRecordReadsPerClaim = 64;

// The rule, whole: what stands at a name by what the run asks for (update
// mode or not).
ClaimAction decideClaim(Standing standing, bool update);

// A row's output name, claimed for this run.
struct OutputClaim {
    ClaimAction action = ClaimAction::Fresh; // Fresh, UpToDate or Replace
    std::shared_ptr<OutputFolder> folder;
    QString name;       // the file name in folder
    QString path;       // its whole path
    FileId replaces;    // with Replace: the older output, by identity
    QString input;      // the input's whole path, for the next free name
};

// Every output's way from its claim to its place, for one run into one
// output folder: the names claimed in list order (none on disk until an
// output is whole), the run's room where outputs are made, and the step
// that puts a finished output at its name. Folders below the output folder
// are opened without following links, made as needed, and those this run
// made that are left empty at its end are removed.
class OutputClaimer
{
public:
    struct Plan {
        QString folder;
        bool wmaToOgg = true;
        bool update = false;
        // The settings that shape an output (outputSettingsText()).
        QByteArray settings;
        int maxSuffix = 100000;
    };

    OutputClaimer();
    // Removes the room and the empty folders this run made.
    ~OutputClaimer();

    // Opens the output folder and makes the run's room in it. False, with
    // reason, when either cannot be done. Rooms of earlier runs that could
    // not be removed are in problems().
    bool open(const Plan &plan, QString *reason);
    const QStringList &problems() const { return m_problems; }

    // The claim for input's output in subfolder ("A/Album", "" for the
    // output folder): nothing, with reason, when every name is taken
    // (refused false) or the folder refuses the file (refused true, with
    // refusedFolder).
    struct Outcome {
        std::optional<OutputClaim> claim;
        QString reason;
        bool refused = false;
        QString refusedFolder;
    };
    Outcome claim(const QString &input, const QString &subfolder);

    OutputRoom &room() { return *m_room; }

    // Puts the room's finished file at the claim's name in one step: never
    // over anything for a fresh claim (when another run took the name
    // meanwhile, the next free one is taken, and the claim names it), in
    // place of the older output for a replacing one. The path it now has,
    // or empty with reason.
    QString place(OutputClaim &claim, const QString &roomFile, QString *reason);

    // Gives back the name of a claim whose row ended without an output.
    void release(const OutputClaim &claim);

private:
    std::shared_ptr<OutputFolder> folderFor(const QString &subfolder, QString *reason);
    Standing standingOf(OutputFolder::Entry &entry, const CompletionRecord &input) const;

    Plan m_plan;
    std::shared_ptr<OutputFolder> m_top;
    std::unique_ptr<OutputRoom> m_room;
    QHash<QString, std::shared_ptr<OutputFolder>> m_folders;
    // Folders made by this run, parent and name, in the order made.
    std::vector<std::pair<std::shared_ptr<OutputFolder>, QString>> m_made;
    QSet<QString> m_claimed;
    QStringList m_problems;
};
