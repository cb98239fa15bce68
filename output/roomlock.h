#pragma once

#include "result.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

// What a run writes into its room's lock file, so that a later run can tell
// a room Tonkari made from any folder that merely bears a room's name (a
// user's album folder renamed by a neighbour, say), and a room of another
// machine sharing the folder from one of this machine. Only a folder whose
// lock reads back as its own is ever emptied, and then only of the files a
// room holds (roomFileName()).
struct RoomLock {
    QByteArray host; // the machine's name
    QByteArray boot; // this boot of it (empty where the system cannot tell)
    qint64 pid = 0;
    QByteArray room; // the room's own name
    unsigned mode = 0; // the room's permission bits when it was made (0 on Windows)

    QByteArray text() const;
    // The lock text; nothing unless it is whole and of this form.
    static std::optional<RoomLock> parse(QByteArrayView text);
    // This run's lock for the room name.
    static RoomLock ofThisRun(const QByteArray &room, unsigned mode);
};

// The most of a lock file that is read.
inline constexpr qsizetype kRoomLockLimit = 4096;
// A room with no lock file yet is being made: one as old as this never will be.
inline constexpr std::chrono::seconds kUnlockedRoomAge{600};
// A room of another machine is left while anything in it is younger than
// this: its lock cannot be trusted across a network share.
inline constexpr std::chrono::hours kForeignRoomAge{24 * 7};
// The most time a run spends on left rooms before its batch; the rest wait
// for the next run.
inline constexpr std::chrono::milliseconds kLeftRoomBudget{100};

// True for the names of the files a run makes in its room ("12.ogg").
bool isRoomFileName(QByteArrayView name);
// The name a lock is written under before it is locked and renamed to its
// own, so that no other run ever sees an unlocked lock file.
inline constexpr char kRoomLockName[] = "lock";
inline constexpr char kRoomLockDraftName[] = "lock.new";

// What a run found at a name that bears a room's name; a failure is a left
// room that could not be removed, and why.
enum class LeftRoom {
    Live,     // a run still holds it, it is being made, or it is another's: left
    Removed,  // a room left by a run that ended, removed
    NotARoom  // bears a room's name but does not prove to be one: left, and said
};

// The words said once for a folder that bears a room's name but is not one.
QString notARoomProblem(const QString &path);

// Adds to problems what is said of the folder at path, found as found.
void noteLeftRoom(const Result<LeftRoom> &found, const QString &path, QStringList *problems);
