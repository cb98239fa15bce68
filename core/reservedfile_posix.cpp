#include "reservedfile.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

// What stands at name in folder itself (a link is not followed), when it is
// a regular file.
std::optional<struct stat> regularEntry(int folder, const QByteArray &name)
{
    struct stat info;
    if (::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return info;
}

FileId idOf(const struct stat &info)
{
    return {std::uint64_t(info.st_dev), std::uint64_t(info.st_ino)};
}

#if defined(RENAME_EXCHANGE)
// Swaps from and name in folder in one step; false, with errno, when the
// system or the file system cannot.
bool exchange(const QByteArray &from, int folder, const QByteArray &name)
{
    return ::renameat2(AT_FDCWD, from.constData(), folder, name.constData(), RENAME_EXCHANGE) == 0;
}
#else
bool exchange(const QByteArray &, int, const QByteArray &)
{
    errno = ENOSYS;
    return false;
}
#endif

// Renames from over name in folder only while name holds the file expected:
// at once through an exchange of the two names, undone when what came out
// is not that file; else the name is looked at just before the rename.
// False when it does not hold it (why left empty) or the rename fails (why
// says so).
bool putInPlace(const QByteArray &from, int folder, const QByteArray &name, const FileId &expected, QString *why)
{
    if (exchange(from, folder, name)) {
        struct stat old;
        if (::lstat(from.constData(), &old) != 0 || !S_ISREG(old.st_mode) || idOf(old) != expected) {
            exchange(from, folder, name);
            return false;
        }
        ::unlink(from.constData());
        return true;
    }
    const std::optional<struct stat> still = regularEntry(folder, name);
    if (!still || idOf(*still) != expected)
        return false;
    if (::renameat(AT_FDCWD, from.constData(), folder, name.constData()) != 0) {
        *why = QStringLiteral("the output cannot be replaced: %1").arg(qt_error_string(errno));
        return false;
    }
    return true;
}

} // namespace

// The folder the file was made in, held open so that it is found again
// wherever that folder has gone.
struct ReservedFile::Native {
    QString folderPath;
    int folder = -1;

    ~Native() { closeFolder(); }

    void closeFolder()
    {
        if (folder >= 0)
            ::close(folder);
        folder = -1;
        folderPath.clear();
    }
};

ReservedFile::ReservedFile() : m_native(std::make_unique<Native>()) {}

ReservedFile::~ReservedFile()
{
    release();
}

bool ReservedFile::adopt(const QString &path)
{
    release();
    m_path = path;
    m_error.clear();
    Native &n = *m_native;
    n.folderPath = QFileInfo(path).path();
    n.folder = ::open(encoded(n.folderPath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const auto entry = n.folder >= 0 ? regularEntry(n.folder, encoded(QFileInfo(path).fileName())) : std::nullopt;
    if (!entry) {
        n.closeFolder();
        return false;
    }
    m_id = idOf(*entry);
    m_reserved = true;
    return true;
}

ReservedFile::Result ReservedFile::reserve(const QString &path)
{
    m_reserved = false;
    m_path = path;
    m_error.clear();
    const QString folder = QFileInfo(path).path();
    // Candidates for one output share their folder: it is opened once.
    Native &n = *m_native;
    if (n.folder < 0 || folder != n.folderPath) {
        n.closeFolder();
#ifdef O_PATH
        n.folder = ::open(encoded(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#else
        n.folder = ::open(encoded(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
        if (n.folder < 0) {
            m_error = qt_error_string(errno);
            return Result::Failed;
        }
        n.folderPath = folder;
    }
    const QByteArray name = encoded(QFileInfo(path).fileName());
    const int fd = ::openat(n.folder, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EEXIST)
            return Result::Taken;
        m_error = qt_error_string(errno);
        return Result::Failed;
    }
    const std::optional<FileId> id = regularFileId(fd);
    const int error = errno;
    ::close(fd);
    if (!id) {
        m_error = qt_error_string(error);
        ::unlinkat(n.folder, name.constData(), 0);
        return Result::Failed;
    }
    m_reserved = true;
    m_id = *id;
    return Result::Reserved;
}

bool ReservedFile::isStillAt() const
{
    struct stat info;
    return m_reserved && ::lstat(encoded(m_path).constData(), &info) == 0 && S_ISREG(info.st_mode)
           && idOf(info) == m_id;
}

void ReservedFile::remove()
{
    if (!m_reserved)
        return;
    m_reserved = false;
    const QByteArray name = encoded(QFileInfo(m_path).fileName());
    if (const auto entry = regularEntry(m_native->folder, name); entry && idOf(*entry) == m_id)
        ::unlinkat(m_native->folder, name.constData(), 0);
    m_native->closeFolder();
}

void ReservedFile::release()
{
    m_reserved = false;
    m_native->closeFolder();
}

OpenedFile ReservedFile::openForReading(QString *reason) const
{
    const auto fail = [reason](const QString &why) {
        if (reason)
            *reason = why;
        return OpenedFile();
    };
    if (!m_reserved)
        return fail(QStringLiteral("the output is no longer there"));
    const QByteArray name = encoded(QFileInfo(m_path).fileName());
    OpenedFile file(::openat(m_native->folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!file.isOpen() && errno != ELOOP)
        return fail(QStringLiteral("the output cannot be opened: %1").arg(qt_error_string(errno)));
    if (!file.isOpen() || regularFileId(file.native()) != m_id)
        return fail(QStringLiteral("the output file was moved or replaced"));
    allowBlocking(file.native());
    return file;
}

bool ReservedFile::replaceWith(std::unique_ptr<QTemporaryFile> temp, QString *reason)
{
    const auto fail = [&temp, reason](const QString &why) {
        if (reason)
            *reason = why;
        temp->remove();
        return false;
    };
    const QString moved = QStringLiteral("the output file was moved or replaced");
    if (!m_reserved)
        return fail(moved);
    const QByteArray name = encoded(QFileInfo(m_path).fileName());
    const int folder = m_native->folder;
    // The tagged copy takes the permissions the converter's output got.
    const std::optional<struct stat> current = regularEntry(folder, name);
    if (!current || idOf(*current) != m_id)
        return fail(moved);
    const int fd = temp->handle();
    const std::optional<FileId> fresh = regularFileId(fd);
    if (!fresh || ::fchmod(fd, current->st_mode & 07777) != 0 || !temp->flush() || ::fsync(fd) != 0)
        return fail(QStringLiteral("the tags cannot be written: %1").arg(qt_error_string(errno)));
    temp->close();
    const QByteArray from = encoded(temp->fileName());
    if (QString why; !putInPlace(from, folder, name, m_id, &why))
        return fail(why.isEmpty() ? moved : why);
    temp->setAutoRemove(false);
    m_id = *fresh;
    return true;
}

bool ReservedFile::takeOver(ReservedFile &fresh, QString *reason)
{
    const auto fail = [reason](const QString &why) {
        if (reason)
            *reason = why;
        return false;
    };
    const QString moved = QStringLiteral("the output file was moved or replaced");
    if (!m_reserved || !fresh.isStillAt())
        return fail(moved);
    const QByteArray name = encoded(QFileInfo(m_path).fileName());
    const int folder = m_native->folder;
    const std::optional<struct stat> current = regularEntry(folder, name);
    if (!current || idOf(*current) != m_id)
        return fail(moved);
    const QByteArray from = encoded(fresh.path());
    if (QString why; !putInPlace(from, folder, name, m_id, &why))
        return fail(why.isEmpty() ? moved : why);
    m_id = fresh.m_id;
    fresh.release();
    return true;
}
