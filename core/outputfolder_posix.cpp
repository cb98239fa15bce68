#include "outputfolder.h"

#include <QByteArray>
#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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

// The lock every live room holds on its lock file for the run's life; a
// killed run's lock goes with its process.
const char kLockName[] = "lock";
// A room with no lock file yet is being made; one this old never will be.
constexpr time_t kUnlockedRoomAge = 600;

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

// Empties and removes the room name in folder when no live run holds its
// lock; false, with reason, when it was left run-less but could not be
// removed. A live room is left alone and counts as done.
bool removeLeftRoom(int folder, const char *name, QString *reason)
{
    const int room = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (room < 0)
        return true; // gone, or not a folder of ours
    struct stat roomInfo;
    if (::fstat(room, &roomInfo) != 0 || roomInfo.st_uid != ::geteuid()) {
        ::close(room);
        return true;
    }
    const int lock = ::openat(room, kLockName, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (lock < 0 && (errno != ENOENT || std::time(nullptr) - roomInfo.st_mtime < kUnlockedRoomAge)) {
        ::close(room);
        return true;
    }
    if (lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        // Held by a run that is still going (or a file system without locks,
        // where no room can be told left over: it stays).
        ::close(lock);
        ::close(room);
        return true;
    }
    bool removed = true;
    int error = 0;
    if (DIR *entries = ::fdopendir(::dup(room))) {
        while (const dirent *entry = ::readdir(entries)) {
            const char *entryName = entry->d_name;
            if (std::strcmp(entryName, ".") == 0 || std::strcmp(entryName, "..") == 0
                || std::strcmp(entryName, kLockName) == 0)
                continue;
            if (::unlinkat(room, entryName, 0) != 0) {
                removed = false;
                error = errno;
            }
        }
        ::closedir(entries);
    }
    // Closed before it is unlinked: a FUSE file system (a player's card
    // through fusefat) keeps an open file as a hidden one, which would keep
    // the folder from going.
    if (lock >= 0) {
        ::close(lock);
        ::unlinkat(room, kLockName, 0);
    }
    ::close(room);
    if (::unlinkat(folder, name, AT_REMOVEDIR) != 0 && errno != ENOENT) {
        removed = false;
        error = errno;
    }
    if (!removed)
        *reason = systemReason(error);
    return removed;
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

std::unique_ptr<OutputFolder> OutputFolder::open(const QString &path, QString *reason)
{
    std::unique_ptr<OutputFolder> folder(new OutputFolder);
    folder->m_path = path;
    folder->m_native->fd = ::open(encoded(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder->m_native->fd < 0) {
        *reason = systemReason(errno);
        return nullptr;
    }
    return folder;
}

QString OutputFolder::pathOf(const QString &name) const
{
    return m_path.endsWith(u'/') ? m_path + name : m_path + u'/' + name;
}

std::unique_ptr<OutputFolder> OutputFolder::child(const QString &name, bool *made, QString *reason) const
{
    const QByteArray bytes = encoded(name);
    if (::mkdirat(m_native->fd, bytes.constData(), 0777) == 0)
        *made = true;
    else if (errno != EEXIST) {
        *reason = systemReason(errno);
        return nullptr;
    }
    std::unique_ptr<OutputFolder> folder(new OutputFolder);
    folder->m_path = pathOf(name);
    folder->m_native->fd = ::openat(m_native->fd, bytes.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder->m_native->fd < 0) {
        // A link at the name is never followed: it is not a folder here.
        *reason = systemReason(errno == ELOOP ? ENOTDIR : errno);
        return nullptr;
    }
    return folder;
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

OutputFolder::Entry OutputFolder::look(const QString &name) const
{
    Entry entry;
    const QByteArray bytes = encoded(name);
    struct stat info;
    if (::fstatat(m_native->fd, bytes.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            entry.kind = Entry::Kind::Nothing;
        } else {
            entry.kind = Entry::Kind::Failed;
            entry.reason = systemReason(errno);
        }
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
    if (DIR *entries = ::fdopendir(::dup(n.fd))) {
        while (const dirent *entry = ::readdir(entries)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0
                && std::strcmp(entry->d_name, kLockName) != 0)
                ::unlinkat(n.fd, entry->d_name, 0);
        }
        ::closedir(entries);
    }
    // The lock goes last, closed before it is unlinked (see removeLeftRoom),
    // and the room's own handle before the room.
    if (n.lock >= 0)
        ::close(n.lock);
    n.lock = -1;
    ::unlinkat(n.fd, kLockName, 0);
    ::close(n.fd);
    n.fd = -1;
    ::unlinkat(n.parent, encoded(m_name).constData(), AT_REMOVEDIR);
}

std::unique_ptr<OutputRoom> OutputRoom::make(const OutputFolder &top, QStringList *problems, QString *reason)
{
    const int folder = top.native().fd;
    const QByteArray prefix = encoded(namePrefix());
    // Rooms left by runs that were killed (SIGKILL, a power cut).
    if (DIR *entries = ::fdopendir(::dup(folder))) {
        QList<QByteArray> left;
        while (const dirent *entry = ::readdir(entries)) {
            if (std::strncmp(entry->d_name, prefix.constData(), std::size_t(prefix.size())) == 0)
                left << QByteArray(entry->d_name);
        }
        ::closedir(entries);
        for (const QByteArray &name : left) {
            QString why;
            if (!removeLeftRoom(folder, name.constData(), &why))
                *problems << QStringLiteral("the working folder %1 of an earlier run cannot be removed: %2")
                                 .arg(top.pathOf(QFile::decodeName(name)), why);
        }
    }
    std::unique_ptr<OutputRoom> room(new OutputRoom);
    Native &n = *room->m_native;
    n.parent = ::dup(folder);
    ::fcntl(n.parent, F_SETFD, FD_CLOEXEC);
    for (int attempt = 0; attempt < 16; ++attempt) {
        room->m_name = namePrefix() + QString::number(QRandomGenerator::system()->generate64(), 16);
        const QByteArray name = encoded(room->m_name);
        if (::mkdirat(folder, name.constData(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            *reason = systemReason(errno);
            return nullptr;
        }
        n.fd = ::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (n.fd < 0) {
            *reason = systemReason(errno);
            return nullptr;
        }
        // Whatever the umask left, or a folder made by another's hand in
        // the moment between: the room is the user's alone. (A FAT file
        // system keeps no modes; there is nothing to change there.)
        ::fchmod(n.fd, 0700);
        n.lock = ::openat(n.fd, kLockName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (n.lock < 0) {
            *reason = systemReason(errno);
            return nullptr;
        }
        if (::flock(n.lock, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            // Another run took it for a left room in the moment it was made.
            ::close(n.lock);
            ::close(n.fd);
            n.lock = n.fd = -1;
            continue;
        }
        room->m_path = top.pathOf(room->m_name);
        return room;
    }
    *reason = QStringLiteral("no working folder can be made");
    return nullptr;
}

std::optional<OutputRoom::File> OutputRoom::newFile(const QString &extension, QString *reason)
{
    Native &n = *m_native;
    File file;
    file.name = QString::number(++n.files) + extension;
    file.handle = OpenedFile(
        ::openat(n.fd, encoded(file.name).constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file.handle.isOpen()) {
        *reason = systemReason(errno);
        return std::nullopt;
    }
    file.childPath = childPathOf(file.handle.native(), m_path + u'/' + file.name);
    return file;
}

OpenedFile OutputRoom::openFile(const QString &name, QString *reason) const
{
    OpenedFile file(::openat(m_native->fd, encoded(name).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file.isOpen())
        *reason = systemReason(errno);
    return file;
}

void OutputRoom::removeFile(const QString &name)
{
    ::unlinkat(m_native->fd, encoded(name).constData(), 0);
}

OutputRoom::Placed OutputRoom::placeNew(const QString &name, const OutputFolder &folder, const QString &target,
                                        QString *reason)
{
    const int room = m_native->fd;
    const int to = folder.native().fd;
    const QByteArray from = encoded(name);
    const QByteArray at = encoded(target);
    if (renameNoReplace(room, from.constData(), to, at.constData()))
        return Placed::Done;
    if (errno == EEXIST)
        return Placed::Taken;
    if (!unsupported(errno)) {
        *reason = systemReason(errno);
        return Placed::Failed;
    }
    // A file system without that rename (a network share, an older FAT
    // driver): a second link is just as sure never to replace anything.
    if (::linkat(room, from.constData(), to, at.constData(), 0) == 0) {
        ::unlinkat(room, from.constData(), 0);
        return Placed::Done;
    }
    if (errno == EEXIST)
        return Placed::Taken;
    if (errno != EPERM && !unsupported(errno)) {
        *reason = systemReason(errno);
        return Placed::Failed;
    }
    // No links either (FAT, exFAT): the name is looked at just before the
    // rename, the nearest such a file system allows.
    struct stat info;
    if (::fstatat(to, at.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0)
        return Placed::Taken;
    if (::renameat(room, from.constData(), to, at.constData()) != 0) {
        *reason = systemReason(errno);
        return Placed::Failed;
    }
    return Placed::Done;
}

bool OutputRoom::replace(const QString &name, const OutputFolder &folder, const QString &target,
                         const FileId &expected, QString *reason)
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
            exchangeNames(room, from.constData(), to, at.constData());
            *reason = moved;
            return false;
        }
        ::unlinkat(room, from.constData(), 0);
        return true;
    }
    if (!unsupported(errno)) {
        *reason = systemReason(errno);
        return false;
    }
    if (::fstatat(to, at.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)
        || idOf(info) != expected) {
        *reason = moved;
        return false;
    }
    if (::renameat(room, from.constData(), to, at.constData()) != 0) {
        *reason = systemReason(errno);
        return false;
    }
    return true;
}
