#include "reservedfile.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

ReservedFile::~ReservedFile()
{
    release();
}

#ifdef Q_OS_WIN

namespace {

struct FileIdentity {
    bool valid = false;
    std::uint64_t device = 0;
    std::uint64_t fileId = 0;
};

FileIdentity identityOf(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info))
        return {};
    return {true, info.dwVolumeSerialNumber,
            (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// Opens what is at path itself (a link is not followed) with the given access.
HANDLE openEntry(const QString &path, DWORD access)
{
    return CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()), access,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

} // namespace

ReservedFile::Result ReservedFile::reserve(const QString &path)
{
    release();
    m_path = path;
    m_error.clear();
    // The native path outlives every call that reads the name.
    const QString nativePath = QDir::toNativeSeparators(path);
    const auto *name = reinterpret_cast<const wchar_t *>(nativePath.utf16());
    HANDLE handle = CreateFileW(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // A folder at the name is refused with "access denied".
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS
            || (error == ERROR_ACCESS_DENIED && GetFileAttributesW(name) != INVALID_FILE_ATTRIBUTES))
            return Result::Taken;
        m_error = qt_error_string(int(error));
        return Result::Failed;
    }
    const FileIdentity identity = identityOf(handle);
    CloseHandle(handle);
    m_reserved = true;
    m_device = identity.device;
    m_fileId = identity.fileId;
    return Result::Reserved;
}

bool ReservedFile::isStillAt() const
{
    if (!m_reserved)
        return false;
    HANDLE handle = openEntry(m_path, FILE_READ_ATTRIBUTES);
    const FileIdentity identity = identityOf(handle);
    if (handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
    return identity.valid && identity.device == m_device && identity.fileId == m_fileId;
}

void ReservedFile::remove()
{
    if (!m_reserved)
        return;
    m_reserved = false;
    // The handle that is checked is the one that deletes, so nothing can be
    // swapped in between.
    HANDLE handle = openEntry(m_path, DELETE | FILE_READ_ATTRIBUTES);
    const FileIdentity identity = identityOf(handle);
    if (identity.valid && identity.device == m_device && identity.fileId == m_fileId) {
        FILE_DISPOSITION_INFO disposition = {TRUE};
        SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
    }
    if (handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
}

void ReservedFile::release()
{
    m_reserved = false;
}

#else

namespace {

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

} // namespace

void ReservedFile::closeFolder()
{
    if (m_folder >= 0)
        ::close(m_folder);
    m_folder = -1;
    m_folderPath.clear();
}

ReservedFile::Result ReservedFile::reserve(const QString &path)
{
    m_reserved = false;
    m_path = path;
    m_error.clear();
    const QString folder = QFileInfo(path).path();
    // Candidates for one output share their folder: it is opened once.
    if (m_folder < 0 || folder != m_folderPath) {
        closeFolder();
#ifdef O_PATH
        m_folder = ::open(encoded(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#else
        m_folder = ::open(encoded(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
        if (m_folder < 0) {
            m_error = qt_error_string(errno);
            return Result::Failed;
        }
        m_folderPath = folder;
    }
    const QByteArray name = encoded(QFileInfo(path).fileName());
    const int fd = ::openat(m_folder, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EEXIST)
            return Result::Taken;
        m_error = qt_error_string(errno);
        return Result::Failed;
    }
    struct stat info;
    const bool known = ::fstat(fd, &info) == 0;
    ::close(fd);
    if (!known) {
        m_error = qt_error_string(errno);
        ::unlinkat(m_folder, name.constData(), 0);
        return Result::Failed;
    }
    m_reserved = true;
    m_device = std::uint64_t(info.st_dev);
    m_fileId = std::uint64_t(info.st_ino);
    return Result::Reserved;
}

bool ReservedFile::isStillAt() const
{
    struct stat info;
    return m_reserved && ::lstat(encoded(m_path).constData(), &info) == 0 && S_ISREG(info.st_mode)
           && std::uint64_t(info.st_dev) == m_device && std::uint64_t(info.st_ino) == m_fileId;
}

void ReservedFile::remove()
{
    if (!m_reserved)
        return;
    m_reserved = false;
    const QByteArray name = encoded(QFileInfo(m_path).fileName());
    struct stat info;
    if (::fstatat(m_folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)
        && std::uint64_t(info.st_dev) == m_device && std::uint64_t(info.st_ino) == m_fileId)
        ::unlinkat(m_folder, name.constData(), 0);
    closeFolder();
}

void ReservedFile::release()
{
    m_reserved = false;
    closeFolder();
}

#endif
