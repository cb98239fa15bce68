#pragma once

#include "fileidentity.h"
#include "result.h"

#include <QString>
#include <QStringList>

#include <memory>

// A folder of the output tree, held open from the moment it is found, so
// that everything done in it happens in that very folder even if its path is
// renamed or a link on the way is repointed meanwhile. The output folder the
// user named is opened as named (links followed: it is the user's choice);
// every folder below it is opened without following a link.
class OutputFolder
{
public:
    struct Native;

    ~OutputFolder();
    OutputFolder(const OutputFolder &) = delete;
    OutputFolder &operator=(const OutputFolder &) = delete;

    // The folder at path; the system's reason when it cannot be opened as a
    // folder.
    static Result<std::unique_ptr<OutputFolder>> open(const QString &path);

    // The folder name below this one, made when it is missing (then *made is
    // set); the system's reason when it cannot be made or something other
    // than a folder (a link included) stands there. *nameRefused is set when
    // the file system refuses the name itself.
    Result<std::unique_ptr<OutputFolder>> child(const QString &name, bool *made, bool *nameRefused = nullptr) const;

    // Removes the folder name below this one when it is empty; anything
    // else is left alone.
    void removeIfEmpty(const QString &name) const;

    // True while the folder's path still leads to this very folder (links
    // followed, as the user's path is).
    bool isStillAtPath() const;

    // The folder's identity (its device tells which file system holds it).
    FileId id() const;

    // The folder's path as it was found, native separators.
    const QString &path() const { return m_path; }
    QString pathOf(const QString &name) const;

    // What stands at name (a link is not followed); the system's reason when
    // the folder refuses the look.
    struct Entry {
        enum class Kind {
            Nothing, // no entry at all
            File,    // a regular file, opened for reading (file, id)
            Other    // a link, a folder, a FIFO, a device...
        };
        Kind kind = Kind::Nothing;
        OpenedFile file;
        FileId id;
    };
    Result<Entry> look(const QString &name) const;

    const Native &native() const { return *m_native; }

private:
    OutputFolder();

    QString m_path;
    std::unique_ptr<Native> m_native;
};

// A working folder of one run, made hidden inside the output folder and
// entered by the user alone (mode 0700; on Windows a folder whose access
// list names the user only): every output is written there by the
// converter, tagged there, and only then put at its name in one step. Held
// open and locked for the run's life, so that another run can tell a live
// room from one left by a killed run and remove only the latter.
class OutputRoom
{
public:
    struct Native;

    // Removes the room and all that is in it.
    ~OutputRoom();
    OutputRoom(const OutputRoom &) = delete;
    OutputRoom &operator=(const OutputRoom &) = delete;

    // Makes a room in top. Rooms that runs no longer running left there are
    // removed first; what of them could not be removed is added to problems.
    // The reason when no room can be made.
    static Result<std::unique_ptr<OutputRoom>> make(const OutputFolder &top, QStringList *problems);

    // The prefix of every room's name.
    static QString namePrefix() { return QStringLiteral(".tonkari-room-"); }

    // A new empty file in the room, named with extension (".ogg"), open for
    // reading and writing. childPath is what a child given the file is to
    // open (childPathOf(), fileidentity.h; the child must inherit the
    // handle: inheritInChild()).
    struct File {
        QString name;
        OpenedFile handle;
        QString childPath;
    };
    Result<File> newFile(const QString &extension);

    // True when the room is on a file system of removable cards and sticks
    // (FAT, exFAT) or one served by a program (FUSE), where every byte
    // written costs: outputs are better made elsewhere and written there
    // once.
    bool isOnCardFileSystem() const;

    // True when the room's file system refuses a file named name (FAT's
    // refused characters, a name past its limit), tried by making and
    // removing such a file in the room.
    bool refusesName(const QString &name) const;

    // Opens the room's file name for reading; the system's reason when it
    // cannot.
    Result<OpenedFile> openFile(const QString &name) const;
    void removeFile(const QString &name);

    enum class Placed { Done, Taken };
    // Moves the room's file name to target in folder in one step, only when
    // nothing stands at target: Taken when something does (nothing moved),
    // the system's reason when it refuses.
    Result<Placed> placeNew(const QString &name, const OutputFolder &folder, const QString &target);

    // Puts the room's file name at target in folder in one step, in place of
    // the file expected there (an older output, known by its identity); the
    // older file is removed. The reason when target no longer holds that very
    // file or the system refuses: nothing at target changes then. *refused
    // is set when the folder lets this user replace nothing there.
    Result<void> replace(const QString &name, const OutputFolder &folder, const QString &target,
                         const FileId &expected, bool *refused);

    const QString &path() const { return m_path; }

private:
    OutputRoom();
    Result<Placed> moveOut(const QString &name, const OutputFolder &folder, const QString &target);

    QString m_path;
    QString m_name;
    std::unique_ptr<Native> m_native;
};
