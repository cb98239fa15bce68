#include "reservedfile.h"

#include <QDir>

#include <qt_windows.h>

// Nothing is held between calls: the file is found again by its path.
struct ReservedFile::Native {
};

ReservedFile::ReservedFile() = default;

ReservedFile::~ReservedFile()
{
    release();
}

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
