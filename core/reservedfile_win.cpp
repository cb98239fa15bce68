#include "reservedfile.h"

#include <QDir>
#include <QTemporaryFile>

#include <io.h>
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

// The identity of what an entry handle names, whatever it is; nothing for
// no handle.
std::optional<FileId> entryId(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info))
        return std::nullopt;
    return FileId{info.dwVolumeSerialNumber, (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// Opens what is at path itself (a link is not followed) with the given access.
HANDLE openEntry(const QString &path, DWORD access)
{
    return CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()), access,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

} // namespace

bool ReservedFile::adopt(const QString &path)
{
    release();
    m_path = path;
    m_error.clear();
    const OpenedFile entry(openEntry(path, FILE_READ_ATTRIBUTES));
    const std::optional<FileId> id = regularFileId(entry.native());
    m_reserved = id.has_value();
    m_id = id.value_or(FileId());
    return m_reserved;
}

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
    const std::optional<FileId> id = entryId(handle);
    CloseHandle(handle);
    m_reserved = true;
    m_id = id.value_or(FileId());
    return Result::Reserved;
}

bool ReservedFile::isStillAt() const
{
    if (!m_reserved)
        return false;
    const OpenedFile entry(openEntry(m_path, FILE_READ_ATTRIBUTES));
    return entryId(entry.native()) == m_id;
}

void ReservedFile::remove()
{
    if (!m_reserved)
        return;
    m_reserved = false;
    // The handle that is checked is the one that deletes, so nothing can be
    // swapped in between.
    const OpenedFile entry(openEntry(m_path, DELETE | FILE_READ_ATTRIBUTES));
    if (entryId(entry.native()) == m_id) {
        FILE_DISPOSITION_INFO disposition = {TRUE};
        SetFileInformationByHandle(entry.native(), FileDispositionInfo, &disposition, sizeof disposition);
    }
}

void ReservedFile::release()
{
    m_reserved = false;
}

OpenedFile ReservedFile::openForReading(QString *reason) const
{
    OpenedFile file(m_reserved ? openEntry(m_path, GENERIC_READ) : INVALID_HANDLE_VALUE);
    if (!file.isOpen() || entryId(file.native()) != m_id || !regularFileId(file.native())) {
        if (reason)
            *reason = QStringLiteral("the output file was moved or replaced");
        return OpenedFile();
    }
    return file;
}

bool ReservedFile::replaceWith(std::unique_ptr<QTemporaryFile> temp, QString *reason)
{
    const auto fail = [reason](const QString &why, const QString &tempName) {
        if (reason)
            *reason = why;
        QFile::remove(tempName);
        return false;
    };
    const QString tempName = QDir::toNativeSeparators(temp->fileName());
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(temp->handle()));
    if (!temp->flush() || handle == INVALID_HANDLE_VALUE || !FlushFileBuffers(handle))
        return fail(QStringLiteral("the tags cannot be written: %1").arg(qt_error_string(int(GetLastError()))), tempName);
    const std::optional<FileId> fresh = entryId(handle);
    // QTemporaryFile::close() keeps its handle open, and Windows moves no
    // file that is open without shared deletion: the object goes first.
    temp->setAutoRemove(false);
    temp.reset();
    // Windows has no exchange of two names: the name is looked at just
    // before the move.
    if (!isStillAt())
        return fail(QStringLiteral("the output file was moved or replaced"), tempName);
    if (!MoveFileExW(reinterpret_cast<const wchar_t *>(tempName.utf16()),
                     reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(m_path).utf16()),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return fail(QStringLiteral("the output cannot be replaced: %1").arg(qt_error_string(int(GetLastError()))), tempName);
    m_id = fresh.value_or(FileId());
    return true;
}

bool ReservedFile::takeOver(ReservedFile &fresh, QString *reason)
{
    const auto fail = [reason](const QString &why) {
        if (reason)
            *reason = why;
        return false;
    };
    // Windows has no exchange of two names: both are looked at just before
    // the move.
    if (!isStillAt() || !fresh.isStillAt())
        return fail(QStringLiteral("the output file was moved or replaced"));
    if (!MoveFileExW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(fresh.path()).utf16()),
                     reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(m_path).utf16()),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return fail(QStringLiteral("the output cannot be replaced: %1").arg(qt_error_string(int(GetLastError()))));
    m_id = fresh.m_id;
    fresh.release();
    return true;
}
