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
#include <utility>
#include <vector>

// What stands at a candidate output name, as a claim sees it.
enum class Standing {
    Nothing,        // no entry at the name
    UsersFile,      // a file without our record: another program's, or one whose record a tagger dropped
    SomethingElse,  // a link, a folder, a device: nothing a run writes over or reads
    OursUpToDate,   // our output of an input of this name, as it is now, made with these settings, whole
    OursChanged,    // our output of this very input (same whole path), since changed, cut short or made otherwise
    OursOtherInput  // our output of another input of the same file name
};

// What a run does with a candidate name.
enum class ClaimAction {
    Fresh,    // the name is free: the output is placed there, never over anything
    UpToDate, // nothing to do: the output there is current
    Replace,  // the output there is replaced in one step by the new one
    Numbered, // the name is kept as it is; the next number is tried
    LeftAlone // update mode: a file this program did not make is there; it and the row are left alone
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
    // The run's room on folder's file system, where the output is made
    // whole and placed from.
    std::shared_ptr<OutputRoom> room;
    // Where the converter writes: room, or for a card (where each byte
    // written costs) a room on the local disk, from which the tagged output
    // is written to room once.
    std::shared_ptr<OutputRoom> workRoom;
    QString name;       // the file name in folder
    FileId replaces;    // with Replace: the older output, by identity
    std::shared_ptr<OpenedFile> older; // with Replace: the older output, held open
    QString input;      // the input's whole path
    QByteArray place;   // the input's place, as its record keeps it
    QString stem;       // what output names take before "-N" and the extension

    // The output's whole path, native separators, as it is shown (folder and
    // name are what the claim is).
    QString displayPath() const;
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

    // Opens the output folder and makes the run's room in it; the reason
    // when the folder cannot be opened. A room that cannot be made there is
    // tried again in the folders below it where outputs go (its reason is
    // each such row's then). What was found of earlier runs' rooms, to be
    // said, is in takeProblems().
    Result<void> open(const Plan &plan);
    // What is to be said of the rooms found since the last call.
    QStringList takeProblems() { return std::exchange(m_problems, {}); }

    // The claim for input's output in subfolder ("A/Album", "" for the
    // output folder), or the reason there is none: every name is taken
    // (refused false) or the folder refuses the file (refused true, with
    // refusedFolder).
    struct Outcome {
        Result<OutputClaim> claim = Failure{};
        bool refused = false;
        QString refusedFolder;
        // What the user is to be told of the claim's name (a name mapped for
        // the file system).
        QStringList notes;
    };
    // place is what the record keeps of the input's path (CompletionRecord::
    // ofInput()); the claim carries it on to the record written.
    Outcome claim(const QString &input, const QString &subfolder, const QByteArray &place = {});

    // Puts the room's finished file at the claim's name in one step: never
    // over anything for a fresh claim (when another run took the name
    // meanwhile, the next free one is taken, and the claim names it), in
    // place of the older output for a replacing one (when the folder lets
    // no one replace it, the next free name, said in note). In update mode
    // a name another run took meanwhile with an up-to-date output of this
    // very input makes the row up to date: nothing is placed then.
    struct Placement {
        QString path; // where the output is now
        bool upToDate = false;
        QString note;
    };
    Result<Placement> place(OutputClaim &claim, const QString &roomFile);

    // Gives back the name of a claim whose row ended without an output.
    void release(const OutputClaim &claim);

private:
    Result<std::shared_ptr<OutputFolder>> folderFor(const QString &subfolder);
    // The run's room on the file system of folder: made in the output
    // folder when it is on that file system and a room can be made there,
    // else in folder itself. The reason when neither can be.
    Result<std::shared_ptr<OutputRoom>> roomFor(const std::shared_ptr<OutputFolder> &folder);
    // The run's room in the temporary folder, made on first use; null when
    // none can be made there.
    std::shared_ptr<OutputRoom> localRoom();
    Standing standingOf(OutputFolder::Entry &entry, const CompletionRecord &input) const;

    Plan m_plan;
    std::shared_ptr<OutputFolder> m_top;
    // The rooms by the device of the file system they are on, and why none
    // could be made in the output folder, once that was tried.
    QHash<std::uint64_t, std::shared_ptr<OutputRoom>> m_rooms;
    std::optional<QString> m_topRefusal;
    std::shared_ptr<OutputFolder> m_temp;
    std::shared_ptr<OutputRoom> m_localRoom;
    bool m_localRoomTried = false;
    QHash<QString, std::shared_ptr<OutputFolder>> m_folders;
    // Folders made by this run, parent and name, in the order made.
    std::vector<std::pair<std::shared_ptr<OutputFolder>, QString>> m_made;
    // The names claimed this run, by their folder's path.
    QSet<std::pair<QString, QString>> m_claimed;
    QStringList m_problems;
    // Folder names mapped since the last claim, to be said with it.
    QStringList m_notes;
};
