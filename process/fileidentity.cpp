#include "fileidentity.h"

#include <QDir>
#include <QFile>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#include <qt_windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

struct Identity {
    bool regular = false;
    std::uint64_t device = 0;
    std::uint64_t fileId = 0;
};

#ifdef Q_OS_WIN
Identity identityOf(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK
        || !GetFileInformationByHandle(handle, &info))
        return {};
    return {!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY), info.dwVolumeSerialNumber,
            (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

HANDLE openForReading(const QString &path, DWORD access)
{
    return CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()), access,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}
#else
Identity identityOf(const struct stat &info)
{
    return {S_ISREG(info.st_mode), std::uint64_t(info.st_dev), std::uint64_t(info.st_ino)};
}
#endif

} // namespace

OpenedFile &OpenedFile::operator=(OpenedFile &&other) noexcept
{
    if (this != &other) {
        close();
        m_file = other.release();
    }
    return *this;
}

OpenedFile::Native OpenedFile::release()
{
    const Native file = m_file;
    m_file = kClosed;
    return file;
}

void OpenedFile::close()
{
    if (!isOpen())
        return;
#ifdef Q_OS_WIN
    CloseHandle(m_file);
#else
    ::close(m_file);
#endif
    m_file = kClosed;
}

int OpenedFile::takeDescriptor()
{
    if (!isOpen())
        return -1;
#ifdef Q_OS_WIN
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(m_file), _O_RDONLY | _O_BINARY);
    if (fd < 0)
        return -1;
    m_file = kClosed;
    return fd;
#else
    return release();
#endif
}

bool FileIdentity::record(const QString &path)
{
    m_recorded = false;
#ifdef Q_OS_WIN
    const HANDLE handle = openForReading(path, FILE_READ_ATTRIBUTES);
    const Identity identity = identityOf(handle);
    if (handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
#else
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    const Identity identity = identityOf(info);
#endif
    if (!identity.regular)
        return false;
    m_recorded = true;
    m_device = identity.device;
    m_fileId = identity.fileId;
    return true;
}

bool FileIdentity::matches(OpenedFile::Native file) const
{
#ifdef Q_OS_WIN
    const Identity identity = identityOf(file);
#else
    struct stat info;
    if (file < 0 || ::fstat(file, &info) != 0)
        return false;
    const Identity identity = identityOf(info);
#endif
    return identity.regular && (!m_recorded || (identity.device == m_device && identity.fileId == m_fileId));
}

OpenedFile FileIdentity::open(const QString &path, QString *reason, const QString &what) const
{
    const auto fail = [&](const QString &why) {
        if (reason)
            *reason = why;
        return OpenedFile();
    };
#ifdef Q_OS_WIN
    OpenedFile file(openForReading(path, GENERIC_READ));
    if (!file.isOpen())
        return fail(QStringLiteral("%1 cannot be opened: %2").arg(what, qt_error_string(int(GetLastError()))));
#else
    OpenedFile file(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!file.isOpen())
        return fail(QStringLiteral("%1 cannot be opened: %2").arg(what, qt_error_string(errno)));
#endif
    if (!FileIdentity().matches(file.native()))
        return fail(QStringLiteral("%1 is not a regular file").arg(what));
    if (!matches(file.native()))
        return fail(QStringLiteral("%1 was replaced during the conversion").arg(what));
#ifndef Q_OS_WIN
    // Reads of a regular file never wait; the flag goes so that a child
    // handed the descriptor sees an ordinary one.
    ::fcntl(file.native(), F_SETFL, ::fcntl(file.native(), F_GETFL) & ~O_NONBLOCK);
#endif
    return file;
}
