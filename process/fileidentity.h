#pragma once

#include "result.h"

#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <optional>

// An open file that closes itself when it goes: a POSIX file descriptor, or a
// Windows HANDLE.
class OpenedFile
{
public:
#ifdef Q_OS_WIN
    using Native = void *; // HANDLE
#else
    using Native = int;
#endif
#ifdef Q_OS_WIN
    // INVALID_HANDLE_VALUE, which no constant expression may spell.
    static inline const Native kClosed = reinterpret_cast<Native>(std::intptr_t(-1));
#else
    static constexpr Native kClosed = -1;
#endif

    OpenedFile() = default;
    explicit OpenedFile(Native file) : m_file(file) {}
    OpenedFile(OpenedFile &&other) noexcept : m_file(other.release()) {}
    OpenedFile &operator=(OpenedFile &&other) noexcept;
    OpenedFile(const OpenedFile &) = delete;
    OpenedFile &operator=(const OpenedFile &) = delete;
    ~OpenedFile() { close(); }

    bool isOpen() const { return m_file != kClosed; }
    Native native() const { return m_file; }
    // Hands the file over; this object no longer closes it.
    Native release();
    void close();
    // A C runtime file descriptor reading the file, which it takes over
    // (the descriptor itself on POSIX systems); -1 when there is none.
    int takeDescriptor();

private:
    Native m_file = kClosed;
};

// Which file on disk: its device and inode, or on Windows its volume serial
// number and file index.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    bool operator==(const FileId &) const = default;
};

// The identity of an open file; nothing when it is not a regular file on a
// disk (a folder, a FIFO, a device, a console).
std::optional<FileId> regularFileId(OpenedFile::Native file);

// The identity of the regular file path names, links followed, found
// without opening it for reading; nothing when there is none.
std::optional<FileId> regularFileIdAt(const QString &path);

// Which file a path named when it was recorded: its device and inode, or on
// Windows its volume serial number and file index. An input's identity is
// recorded when a front end lists it, or else when its conversion starts;
// every later open of the input goes through open(), so that whatever was put
// at the path meanwhile (another file, a FIFO, a device) is never read, nor
// waited on.
class FileIdentity
{
public:
    // When the identity was taken, which says when a file found at the path
    // in its place was put there.
    enum class Taken { AtStart, WhenListed };

    // No identity: open() takes any regular file.
    FileIdentity() = default;
    explicit FileIdentity(const FileId &id, Taken taken = Taken::AtStart) : m_id(id), m_taken(taken) {}

    // Records the identity of the file path names now, links followed as
    // the converter follows them. False, and nothing recorded, when there is
    // no regular file there.
    bool record(const QString &path);
    bool isRecorded() const { return m_id.has_value(); }

    // True when file is open on a regular file and, when an identity was
    // recorded, on that very file.
    bool matches(OpenedFile::Native file) const;

    // Opens path for reading without ever blocking: with O_NONBLOCK, so that
    // a FIFO or a device at the path cannot hang the program, then checked
    // with fstat (the handle itself on Windows) through matches(). On
    // Windows the file is held without shared deletion while it is open. A
    // failure's reason says why in words for a message about what ("the
    // input": "the input was replaced during the conversion", or for an
    // identity taken when listed "the input was replaced after it was
    // listed", "the input is not a regular file", "the input cannot be
    // opened: <system's reason>").
    Result<OpenedFile> open(const QString &path, const QString &what = QStringLiteral("the input")) const;

private:
    std::optional<FileId> m_id;
    Taken m_taken = Taken::AtStart;
};

// Opens path for reading without ever blocking on what stands there (a FIFO,
// a device), following links; the system's reason when it cannot be
// opened. Defined by each platform's source.
Result<OpenedFile> openWithoutBlocking(const QString &path);

// Makes a file opened by openWithoutBlocking() read as an ordinary one.
void allowBlocking(OpenedFile::Native file);

// Waits until what was written through the C runtime file descriptor is on
// the disk; the system's reason when the disk refused it.
Result<void> syncToDisk(int descriptor);

// What a child is to open to read or write the very file that file is open
// on: on Linux its descriptor's /proc path, which no change of names can
// redirect (elsewhere on POSIX /dev/fd); on Windows the path the system has
// for the open file, links and junctions resolved, which the caller keeps
// leading to it by holding the file without shared deletion
// (openWithoutBlocking() does) or its folder open.
QString childPathOf(OpenedFile::Native file, const QString &path);

// Lets the child being started open file through childPathOf(): on POSIX
// systems called between fork and exec (async-signal-safe); nothing to do
// on Windows.
void inheritInChild(OpenedFile::Native file);

// A C runtime file descriptor of its own on the file that file is open on,
// not inherited by children; -1 when there is none.
int duplicateDescriptor(OpenedFile::Native file);

// Who may read the file that file is open on, and taking from a file every
// read permission not in such a set: an output is never readable by more
// people than its input. POSIX modes' read bits; nothing on Windows, where a
// new file takes its folder's access list.
unsigned readersOf(OpenedFile::Native file);
void limitReaders(OpenedFile::Native file, unsigned readers);

// The size of the file that file is open on; nothing when it cannot be had.
std::optional<qint64> fileSizeOf(OpenedFile::Native file);
