#include "outputfolder.h"
#include "pathrules.h"
#include "roomlock.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QRandomGenerator>
#include <QSet>

#include <algorithm>
#include <chrono>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#if defined(Q_OS_LINUX)
#include <sys/vfs.h>
#endif
#include <unistd.h>

namespace {

QByteArray encoded(const QString &name)
{
    return QFile::encodeName(name);
}

FileId idOf(const struct stat &info)
{
    return {std::uint64_t(info.st_dev), std::uint64_t(info.st_ino)};
}

QString systemReason(int error)
{
    return qt_error_string(error);
}

// Renames in one step only when nothing stands at the new name; false with
// errno (EEXIST when something does, EINVAL or ENOSYS where the file system
// or the system cannot).
bool renameNoReplace(int fromFolder, const char *from, int toFolder, const char *to)
{
#if defined(RENAME_NOREPLACE)
    return ::renameat2(fromFolder, from, toFolder, to, RENAME_NOREPLACE) == 0;
#else
    (void)fromFolder, (void)from, (void)toFolder, (void)to;
    errno = ENOSYS;
    return false;
#endif
}

// Swaps two names in one step; false with errno where it cannot.
bool exchangeNames(int fromFolder, const char *from, int toFolder, const char *to)
{
#if defined(RENAME_EXCHANGE)
    return ::renameat2(fromFolder, from, toFolder, to, RENAME_EXCHANGE) == 0;
#else
    (void)fromFolder, (void)from, (void)toFolder, (void)to;
    errno = ENOSYS;
    return false;
#endif
}

bool unsupported(int error)
{
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP;
}

using Clock = std::chrono::steady_clock;

// When what stands in the room (and its lock) last changed, in seconds since
// the epoch. (The change times would be truer, but a folder renamed into
// place gets a new one; what matters is the contents.)
time_t newestChange(const struct stat &room, const struct stat *lock)
{
    return lock ? std::max(room.st_mtime, lock->st_mtime) : room.st_mtime;
}

bool olderThan(time_t when, std::chrono::seconds age)
{
    return std::time(nullptr) - when >= time_t(age.count());
}

// The names in the folder room other than "." and ".."; false when it cannot
// be read.
bool entriesOf(int room, QList<QByteArray> *names)
{
    DIR *entries = ::fdopendir(::fcntl(room, F_DUPFD_CLOEXEC, 0));
    if (!entries)
        return false;
    ::rewinddir(entries);
    while (const dirent *entry = ::readdir(entries)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            *names << QByteArray(entry->d_name);
    }
    ::closedir(entries);
    return true;
}

// True when name in room is a regular file of the user's (a link is not
// followed).
bool isOwnFile(int room, const QByteArray &name)
{
    struct stat info;
    return ::fstatat(room, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)
           && info.st_uid == ::geteuid();
}

// Removes the room name in folder when it proves to be a room that a run no
// longer running left: the user's, a lock file that reads back as Tonkari's
// lock for that very room and mode, no live run holding that lock (or, for
// another machine's room, nothing changed in it for a long time), and
// nothing in it but what a room holds. Anything else is left as it is.
Result<LeftRoom> removeLeftRoom(int folder, const QByteArray &name, const RoomLock &self)
{
    const int room = ::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (room < 0)
        return errno == ENOENT ? LeftRoom::Live : LeftRoom::NotARoom;
    const auto done = [room](LeftRoom result) -> Result<LeftRoom> {
        ::close(room);
        return result;
    };
    struct stat roomInfo;
    if (::fstat(room, &roomInfo) != 0 || roomInfo.st_uid != ::geteuid())
        return done(LeftRoom::Live); // another user's: none of this run's business
    QList<QByteArray> names;
    if (!entriesOf(room, &names))
        return done(LeftRoom::NotARoom);

    const int lock = ::openat(room, kRoomLockName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (lock < 0) {
        if (errno != ENOENT)
            return done(LeftRoom::NotARoom);
        // No lock yet: a room being made, or one whose run was killed before
        // its lock stood. Only such a room's draft lock is removed with it.
        if (!olderThan(newestChange(roomInfo, nullptr), kUnlockedRoomAge))
            return done(LeftRoom::Live);
        for (const QByteArray &entry : names) {
            if (entry != kRoomLockDraftName || !isOwnFile(room, entry))
                return done(LeftRoom::NotARoom);
        }
        for (const QByteArray &entry : names)
            ::unlinkat(room, entry.constData(), 0);
        ::close(room);
        if (::unlinkat(folder, name.constData(), AT_REMOVEDIR) != 0 && errno != ENOENT)
            return Failure{systemReason(errno)};
        return LeftRoom::Removed;
    }
    struct stat lockInfo;
    QByteArray text(kRoomLockLimit + 1, '\0');
    const ssize_t got = ::fstat(lock, &lockInfo) == 0 && S_ISREG(lockInfo.st_mode) && lockInfo.st_uid == ::geteuid()
                            ? ::pread(lock, text.data(), std::size_t(text.size()), 0)
                            : -1;
    const std::optional<RoomLock> written = got >= 0 ? RoomLock::parse(QByteArrayView(text.constData(), got))
                                                     : std::nullopt;
    const unsigned mode = unsigned(roomInfo.st_mode) & 07777u;
    if (!written || written->room != name || written->mode != mode || (mode & 022u)) {
        ::close(lock);
        return done(LeftRoom::NotARoom);
    }
    // A live run holds its lock for its whole life. Another machine's lock
    // is not to be trusted over a network share (local locks on NFS, SMB
    // before Linux 5.5): its room goes only once nothing in it has changed
    // for a long time.
    const bool foreign = written->host != self.host;
    if ((foreign && !olderThan(newestChange(roomInfo, &lockInfo), kForeignRoomAge))
        || ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        ::close(lock);
        return done(LeftRoom::Live);
    }
    for (const QByteArray &entry : names) {
        if (entry != kRoomLockName && !(isRoomFileName(entry) && isOwnFile(room, entry))) {
            ::close(lock);
            return done(LeftRoom::NotARoom);
        }
    }
    int error = 0;
    for (const QByteArray &entry : names) {
        if (entry != kRoomLockName && ::unlinkat(room, entry.constData(), 0) != 0 && errno != ENOENT)
            error = errno;
    }
    // Closed before it is unlinked: a FUSE file system (a player's card
    // through fusefat) keeps an open file as a hidden one, which would keep
    // the folder from going.
    ::close(lock);
    ::unlinkat(room, kRoomLockName, 0);
    ::close(room);
    if (::unlinkat(folder, name.constData(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        error = errno;
    if (error)
        return Failure{systemReason(error)};
    return LeftRoom::Removed;
}

// Makes, through folder, a new room of the user's alone: the folder just
// made (the user's, empty), its mode set to 0700 where the file system keeps
// modes, and its lock taken before the lock file can be seen. -1 with errno
// (0 when a folder not this run's stood at the name: try another).
struct MadeRoom {
    int fd = -1;
    int lock = -1;
};
MadeRoom makeRoom(int folder, const QByteArray &name)
{
    MadeRoom made;
    if (::mkdirat(folder, name.constData(), 0700) != 0)
        return made;
    const int fd = ::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return made;
    const auto refuse = [&](int error) {
        ::close(fd);
        errno = error;
        return made;
    };
    // Renamed away and something else put at the name between mkdirat and
    // openat: it is not this run's room, and nothing of it is touched.
    struct stat info;
    QList<QByteArray> names;
    if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid() || !entriesOf(fd, &names) || !names.isEmpty())
        return refuse(0);
    // Whatever the umask left, the room is the user's alone. A file system
    // that keeps no modes (FAT) refuses the change or ignores it; nobody
    // else enters such a one by its modes either.
    if (::fchmod(fd, 0700) != 0 && errno != EPERM && !unsupported(errno))
        return refuse(errno);
    if (::fstat(fd, &info) != 0)
        return refuse(errno);
    const unsigned mode = unsigned(info.st_mode) & 07777u;
    if (mode & 022u)
        return refuse(EACCES);
    // The lock is taken on a draft, then the draft is renamed to the lock's
    // name: a run sweeping left rooms never finds this room's lock free.
    const int lock = ::openat(fd, kRoomLockDraftName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock < 0)
        return refuse(errno);
    const QByteArray text = RoomLock::ofThisRun(name, mode).text();
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0 || ::pwrite(lock, text.constData(), std::size_t(text.size()), 0) != text.size()
        || ::renameat(fd, kRoomLockDraftName, fd, kRoomLockName) != 0) {
        const int error = errno ? errno : EIO;
        ::close(lock);
        ::unlinkat(fd, kRoomLockDraftName, 0);
        ::unlinkat(folder, name.constData(), AT_REMOVEDIR);
        return refuse(error);
    }
    made.fd = fd;
    made.lock = lock;
    return made;
}

} // namespace

struct OutputFolder::Native {
    int fd = -1;
    ~Native()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

OutputFolder::OutputFolder() : m_native(std::make_unique<Native>()) {}
OutputFolder::~OutputFolder() = default;

Result<std::unique_ptr<OutputFolder>> OutputFolder::open(const QString &path)
{
    std::unique_ptr<OutputFolder> folder(new OutputFolder);
    folder->m_path = path;
    folder->m_native->fd = ::open(encoded(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder->m_native->fd < 0)
        return Failure{systemReason(errno)};
    return folder;
}

QString OutputFolder::pathOf(const QString &name) const
{
    return pathBelow(m_path, name);
}

Result<std::unique_ptr<OutputFolder>> OutputFolder::child(const QString &name, bool *made, bool *nameRefused) const
{
    const QByteArray bytes = encoded(name);
    if (::mkdirat(m_native->fd, bytes.constData(), 0777) == 0)
        *made = true;
    else if (errno != EEXIST) {
        if (nameRefused)
            *nameRefused = errno == EINVAL || errno == EILSEQ || errno == ENAMETOOLONG;
        return Failure{systemReason(errno)};
    }
    std::unique_ptr<OutputFolder> folder(new OutputFolder);
    folder->m_path = pathOf(name);
    folder->m_native->fd = ::openat(m_native->fd, bytes.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // A link at the name is never followed: it is not a folder here.
    if (folder->m_native->fd < 0)
        return Failure{systemReason(errno == ELOOP ? ENOTDIR : errno)};
    return folder;
}

FileId OutputFolder::id() const
{
    struct stat info;
    return ::fstat(m_native->fd, &info) == 0 ? idOf(info) : FileId{};
}

bool OutputFolder::isStillAtPath() const
{
    struct stat atPath;
    struct stat held;
    return ::stat(encoded(m_path).constData(), &atPath) == 0 && ::fstat(m_native->fd, &held) == 0
           && idOf(atPath) == idOf(held);
}

void OutputFolder::removeIfEmpty(const QString &name) const
{
    ::unlinkat(m_native->fd, encoded(name).constData(), AT_REMOVEDIR);
}

Result<OutputFolder::Entry> OutputFolder::look(const QString &name) const
{
    Entry entry;
    const QByteArray bytes = encoded(name);
    struct stat info;
    if (::fstatat(m_native->fd, bytes.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            return Failure{systemReason(errno)};
        entry.kind = Entry::Kind::Nothing;
        return entry;
    }
    entry.kind = Entry::Kind::Other;
    if (!S_ISREG(info.st_mode))
        return entry;
    OpenedFile file(::openat(m_native->fd, bytes.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    // A file that cannot be read, or that changed since the look, is
    // somebody's file all the same.
    if (!file.isOpen() || regularFileId(file.native()) != idOf(info))
        return entry;
    allowBlocking(file.native());
    entry.kind = Entry::Kind::File;
    entry.id = idOf(info);
    entry.file = std::move(file);
    return entry;
}

struct OutputRoom::Native {
    int parent = -1;
    int fd = -1;
    int lock = -1;
    quint64 files = 0;
    QSet<QByteArray> made; // the files this run made here and has not moved out
    ~Native()
    {
        for (int f : {lock, fd, parent}) {
            if (f >= 0)
                ::close(f);
        }
    }
};

OutputRoom::OutputRoom() : m_native(std::make_unique<Native>()) {}

OutputRoom::~OutputRoom()
{
    Native &n = *m_native;
    if (n.fd < 0)
        return;
    // Only what this run made here goes; a room that holds anything else
    // stays, with it.
    for (const QByteArray &name : std::as_const(n.made))
        ::unlinkat(n.fd, name.constData(), 0);
    // The lock goes last, closed before it is unlinked (see removeLeftRoom),
    // and the room's own handle before the room.
    if (n.lock >= 0)
        ::close(n.lock);
    n.lock = -1;
    ::unlinkat(n.fd, kRoomLockName, 0);
    ::close(n.fd);
    n.fd = -1;
    ::unlinkat(n.parent, encoded(m_name).constData(), AT_REMOVEDIR);
}

Result<std::unique_ptr<OutputRoom>> OutputRoom::make(const OutputFolder &top, QStringList *problems)
{
    const int folder = top.native().fd;
    const QByteArray prefix = encoded(namePrefix());
    // Rooms left by runs that were killed (SIGKILL, a power cut), a few at a
    // time: a folder holding thousands keeps no batch from starting and no
    // stop from being answered; the rest go in later runs.
    QList<QByteArray> left;
    if (DIR *entries = ::fdopendir(::fcntl(folder, F_DUPFD_CLOEXEC, 0))) {
        while (const dirent *entry = ::readdir(entries)) {
            if (std::strncmp(entry->d_name, prefix.constData(), std::size_t(prefix.size())) == 0)
                left << QByteArray(entry->d_name);
        }
        ::closedir(entries);
    }
    const RoomLock self = RoomLock::ofThisRun({}, 0);
    const auto deadline = std::chrono::steady_clock::now() + kLeftRoomBudget;
    for (const QByteArray &name : std::as_const(left)) {
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        noteLeftRoom(removeLeftRoom(folder, name, self), top.pathOf(QFile::decodeName(name)), problems);
    }
    std::unique_ptr<OutputRoom> room(new OutputRoom);
    Native &n = *room->m_native;
    n.parent = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    for (int attempt = 0; attempt < 16; ++attempt) {
        room->m_name = namePrefix() + QString::number(QRandomGenerator::system()->generate64(), 16);
        errno = 0;
        const MadeRoom made = makeRoom(folder, encoded(room->m_name));
        if (made.fd < 0) {
            if (errno == EEXIST || errno == 0)
                continue;
            return Failure{systemReason(errno)};
        }
        n.fd = made.fd;
        n.lock = made.lock;
        room->m_path = top.pathOf(room->m_name);
        return room;
    }
    return Failure{QStringLiteral("no working folder can be made")};
}

Result<OutputRoom::File> OutputRoom::newFile(const QString &extension)
{
    Native &n = *m_native;
    File file;
    file.name = QString::number(++n.files) + extension;
    file.handle = OpenedFile(
        ::openat(n.fd, encoded(file.name).constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file.handle.isOpen())
        return Failure{systemReason(errno)};
    n.made.insert(encoded(file.name));
    file.childPath = childPathOf(file.handle.native(), pathBelow(m_path, file.name));
    return file;
}

bool OutputRoom::isOnCardFileSystem() const
{
#if defined(Q_OS_LINUX)
    struct statfs info;
    if (::fstatfs(m_native->fd, &info) != 0)
        return false;
    switch (static_cast<unsigned long>(info.f_type)) {
    case 0x4d44:     // FAT (msdos, vfat)
    case 0x2011bab0: // exFAT
    case 0x65735546: // FUSE (fusefat, exfat-fuse, ntfs-3g)
        return true;
    default:
        return false;
    }
#else
    return false;
#endif
}

bool OutputRoom::refusesName(const QString &name) const
{
    const QByteArray bytes = encoded(name);
    const int file = ::openat(m_native->fd, bytes.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file < 0)
        return errno == EINVAL || errno == EILSEQ || errno == ENAMETOOLONG;
    ::close(file);
    ::unlinkat(m_native->fd, bytes.constData(), 0);
    return false;
}

Result<OpenedFile> OutputRoom::openFile(const QString &name) const
{
    OpenedFile file(::openat(m_native->fd, encoded(name).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file.isOpen())
        return Failure{systemReason(errno)};
    return file;
}

void OutputRoom::removeFile(const QString &name)
{
    // Only a file this run made and still holds here.
    if (m_native->made.remove(encoded(name)))
        ::unlinkat(m_native->fd, encoded(name).constData(), 0);
}

Result<OutputRoom::Placed> OutputRoom::placeNew(const QString &name, const OutputFolder &folder,
                                                const QString &target)
{
    Result<Placed> placed = moveOut(name, folder, target);
    if (placed && *placed == Placed::Done)
        m_native->made.remove(encoded(name));
    return placed;
}

Result<OutputRoom::Placed> OutputRoom::moveOut(const QString &name, const OutputFolder &folder,
                                               const QString &target)
{
    const int room = m_native->fd;
    const int to = folder.native().fd;
    const QByteArray from = encoded(name);
    const QByteArray at = encoded(target);
    if (renameNoReplace(room, from.constData(), to, at.constData()))
        return Placed::Done;
    if (errno == EEXIST)
        return Placed::Taken;
    if (!unsupported(errno))
        return Failure{systemReason(errno)};
    // A file system without that rename (a network share, an older FAT
    // driver): a second link is just as sure never to replace anything.
    if (::linkat(room, from.constData(), to, at.constData(), 0) == 0) {
        ::unlinkat(room, from.constData(), 0);
        return Placed::Done;
    }
    if (errno == EEXIST)
        return Placed::Taken;
    if (errno != EPERM && !unsupported(errno))
        return Failure{systemReason(errno)};
    // No links either (FAT, exFAT): the name is looked at just before the
    // rename, the nearest such a file system allows.
    struct stat info;
    if (::fstatat(to, at.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0)
        return Placed::Taken;
    if (::renameat(room, from.constData(), to, at.constData()) != 0)
        return Failure{systemReason(errno)};
    return Placed::Done;
}

Result<void> OutputRoom::replace(const QString &name, const OutputFolder &folder, const QString &target,
                                 const FileId &expected, bool *refused)
{
    const int room = m_native->fd;
    const int to = folder.native().fd;
    const QByteArray from = encoded(name);
    const QByteArray at = encoded(target);
    const QString moved = QStringLiteral("the older output was moved or replaced meanwhile");
    struct stat info;
    if (exchangeNames(room, from.constData(), to, at.constData())) {
        // What came into the room must be the older output itself;
        // anything else goes back where it was.
        if (::fstatat(room, from.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)
            || idOf(info) != expected) {
            if (exchangeNames(room, from.constData(), to, at.constData()))
                return Failure{moved};
            // The new output stays at target; what came in is not this
            // run's and is never removed with the room: it stays there, and
            // the room with it, for its owner to find.
            m_native->made.remove(from);
            return Failure{QStringLiteral("%1; the file found at the name was kept in %2")
                               .arg(moved, pathBelow(m_path, name))};
        }
        m_native->made.remove(from);
        ::unlinkat(room, from.constData(), 0);
        return {};
    }
    if (!unsupported(errno)) {
        *refused = errno == EPERM || errno == EACCES;
        return Failure{systemReason(errno)};
    }
    if (::fstatat(to, at.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)
        || idOf(info) != expected)
        return Failure{moved};
    if (::renameat(room, from.constData(), to, at.constData()) != 0) {
        *refused = errno == EPERM || errno == EACCES;
        return Failure{systemReason(errno)};
    }
    m_native->made.remove(from);
    return {};
}
