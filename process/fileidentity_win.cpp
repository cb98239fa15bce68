#include "fileidentity.h"

#include <QDir>

#include <string>

#include <fcntl.h>
#include <io.h>
#include <qt_windows.h>

void OpenedFile::close()
{
    if (isOpen())
        CloseHandle(m_file);
    m_file = kClosed;
}

int OpenedFile::takeDescriptor()
{
    if (!isOpen())
        return -1;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(m_file), _O_RDONLY | _O_BINARY);
    if (fd < 0)
        return -1;
    m_file = kClosed;
    return fd;
}

std::optional<FileId> regularFileId(OpenedFile::Native file)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (file == INVALID_HANDLE_VALUE || GetFileType(file) != FILE_TYPE_DISK
        || !GetFileInformationByHandle(file, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::nullopt;
    return FileId{info.dwVolumeSerialNumber, (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

std::optional<FileId> regularFileIdAt(const QString &path)
{
    const OpenedFile file(CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()),
                                      FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return regularFileId(file.native());
}

Result<OpenedFile> openWithoutBlocking(const QString &path)
{
    // Opening a named pipe or a device here never waits for its other end.
    // Without shared deletion: while the file is held, neither it nor (on
    // NTFS) a folder on its way can be renamed, removed or replaced, so its
    // path leads to this very file for whoever opens it next, the converter
    // above all.
    OpenedFile file(CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()),
                                GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.isOpen())
        return Failure{qt_error_string(int(GetLastError()))};
    return file;
}

void allowBlocking(OpenedFile::Native)
{
}

Result<void> syncToDisk(int descriptor)
{
    if (!FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(descriptor))))
        return Failure{qt_error_string(int(GetLastError()))};
    return {};
}

QString childPathOf(OpenedFile::Native file, const QString &path)
{
    // The path the system itself has for the open file, every link and
    // junction on the way resolved: none of them can be repointed to send
    // the child elsewhere. The given path when the system has none.
    std::wstring buffer(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        const DWORD length = file == OpenedFile::kClosed
            ? 0
            : GetFinalPathNameByHandleW(file, buffer.data(), DWORD(buffer.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0)
            break;
        if (length < buffer.size())
            return QString::fromWCharArray(buffer.data(), int(length));
        buffer.resize(length + 1);
    }
    return QDir::toNativeSeparators(path);
}

void inheritInChild(OpenedFile::Native) {}

unsigned readersOf(OpenedFile::Native)
{
    return 0444u;
}

void limitReaders(OpenedFile::Native, unsigned) {}

int duplicateDescriptor(OpenedFile::Native file)
{
    HANDLE copy = nullptr;
    if (file == OpenedFile::kClosed
        || !DuplicateHandle(GetCurrentProcess(), file, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return -1;
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(copy), _O_RDONLY | _O_BINARY);
    if (descriptor < 0)
        CloseHandle(copy);
    return descriptor;
}

std::optional<qint64> fileSizeOf(OpenedFile::Native file)
{
    LARGE_INTEGER size;
    if (file == OpenedFile::kClosed || !GetFileSizeEx(file, &size))
        return std::nullopt;
    return qint64(size.QuadPart);
}
