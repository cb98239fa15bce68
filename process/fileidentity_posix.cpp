#include "fileidentity.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

void OpenedFile::close()
{
    if (isOpen())
        ::close(m_file);
    m_file = kClosed;
}

int OpenedFile::takeDescriptor()
{
    return release();
}

std::optional<FileId> regularFileId(OpenedFile::Native file)
{
    struct stat info;
    if (file < 0 || ::fstat(file, &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return FileId{std::uint64_t(info.st_dev), std::uint64_t(info.st_ino)};
}

std::optional<FileId> regularFileIdAt(const QString &path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return FileId{std::uint64_t(info.st_dev), std::uint64_t(info.st_ino)};
}

Result<OpenedFile> openWithoutBlocking(const QString &path)
{
    OpenedFile file(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!file.isOpen())
        return Failure{qt_error_string(errno)};
    return file;
}

void allowBlocking(OpenedFile::Native file)
{
    // Reads of a regular file never wait; the flag goes so that a child
    // handed the descriptor sees an ordinary one.
    ::fcntl(file, F_SETFL, ::fcntl(file, F_GETFL) & ~O_NONBLOCK);
}

Result<void> syncToDisk(int descriptor)
{
    if (::fsync(descriptor) != 0)
        return Failure{qt_error_string(errno)};
    return {};
}

QString childPathOf(OpenedFile::Native file, const QString &)
{
#if defined(Q_OS_LINUX)
    return QStringLiteral("/proc/self/fd/%1").arg(file);
#else
    return QStringLiteral("/dev/fd/%1").arg(file);
#endif
}

void inheritInChild(OpenedFile::Native file)
{
    ::fcntl(file, F_SETFD, 0);
}

unsigned readersOf(OpenedFile::Native file)
{
    struct stat info;
    return ::fstat(file, &info) == 0 ? unsigned(info.st_mode & (S_IRUSR | S_IRGRP | S_IROTH)) : 0444u;
}

void limitReaders(OpenedFile::Native file, unsigned readers)
{
    struct stat info;
    const mode_t unreadable = mode_t(S_IRGRP | S_IROTH) & ~mode_t(readers);
    if (::fstat(file, &info) == 0 && (info.st_mode & unreadable))
        ::fchmod(file, info.st_mode & 07777 & ~unreadable);
}

int duplicateDescriptor(OpenedFile::Native file)
{
    return file < 0 ? -1 : ::fcntl(file, F_DUPFD_CLOEXEC, 0);
}

std::optional<qint64> fileSizeOf(OpenedFile::Native file)
{
    struct stat info;
    if (file < 0 || ::fstat(file, &info) != 0)
        return std::nullopt;
    return qint64(info.st_size);
}
