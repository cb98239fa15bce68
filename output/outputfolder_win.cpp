#include "outputfolder.h"
#include "pathrules.h"
#include "roomlock.h"

#include <QDir>
#include <QRandomGenerator>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <qt_windows.h>
#include <sddl.h>

// Windows names files by path only: no call takes a folder's handle for a
// name inside it. What holds the names still here is the handles kept open
// without shared deletion: neither the output folders nor the room can be
// renamed or removed while a run holds them, so their paths keep leading to
// them.

namespace {

const wchar_t *wide(const QString &path)
{
    return reinterpret_cast<const wchar_t *>(path.utf16());
}

QString systemReason(DWORD error)
{
    return qt_error_string(int(error));
}

std::optional<FileId> idOf(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info))
        return std::nullopt;
    return FileId{info.dwVolumeSerialNumber, (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

DWORD attributesOf(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info))
        return INVALID_FILE_ATTRIBUTES;
    return info.dwFileAttributes;
}

// A folder held so that it can be neither renamed nor removed meanwhile.
HANDLE holdFolder(const QString &path, bool followLinks)
{
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
    if (!followLinks)
        flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    return CreateFileW(wide(QDir::toNativeSeparators(path)), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr);
}

// What stands at path itself (a link is not followed), with access.
HANDLE openEntry(const QString &path, DWORD access, DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)
{
    return CreateFileW(wide(QDir::toNativeSeparators(path)), access, share, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

const QString kLockName = QString::fromLatin1(kRoomLockName);

// The names in folder matching pattern.
QStringList namesIn(const QString &folder, const QString &pattern)
{
    QStringList names;
    WIN32_FIND_DATAW found;
    const QString search = QDir::toNativeSeparators(pathBelow(folder, pattern));
    HANDLE find = FindFirstFileW(wide(search), &found);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    do {
        const QString name = QString::fromWCharArray(found.cFileName);
        if (name != QStringLiteral(".") && name != QStringLiteral(".."))
            names << name;
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return names;
}

quint64 ticksOf(const FILETIME &time)
{
    return (quint64(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// True when time (a FILETIME's ticks) lies longer than age in the past.
bool olderThan(quint64 time, std::chrono::seconds age)
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return ticksOf(now) > time && ticksOf(now) - time >= quint64(age.count()) * 10000000u;
}

// When anything in folder, or the folder itself, was last written.
quint64 newestWrite(const QString &folder)
{
    quint64 newest = 0;
    WIN32_FILE_ATTRIBUTE_DATA own;
    if (GetFileAttributesExW(wide(QDir::toNativeSeparators(folder)), GetFileExInfoStandard, &own))
        newest = ticksOf(own.ftLastWriteTime);
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(wide(QDir::toNativeSeparators(folder + QStringLiteral("/*"))), &found);
    if (find == INVALID_HANDLE_VALUE)
        return newest;
    do {
        // ".." is the folder holding this one, written when this was made.
        if (QString::fromWCharArray(found.cFileName) != QStringLiteral(".."))
            newest = std::max(newest, ticksOf(found.ftLastWriteTime));
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return newest;
}

// Removes the files names in room, then room: Removed, or the system's
// reason when something stays.
Result<LeftRoom> removeRoom(const QString &room, const QStringList &names)
{
    DWORD error = 0;
    for (const QString &entry : names) {
        if (!DeleteFileW(wide(QDir::toNativeSeparators(pathBelow(room, entry)))))
            error = GetLastError();
    }
    if (!RemoveDirectoryW(wide(QDir::toNativeSeparators(room))) && GetLastError() != ERROR_FILE_NOT_FOUND)
        error = GetLastError();
    if (error)
        return Failure{systemReason(error)};
    return LeftRoom::Removed;
}

// Empties and removes a room whose lock no live run holds, when it proves to
// be a room: its lock reads back as Tonkari's lock for that very room, and
// it holds nothing but what a room holds. A room of another machine goes
// only once nothing in it changed for a long time. Anything else is left.
Result<LeftRoom> removeLeftRoom(const QString &room, const QString &name, const RoomLock &self)
{
    const DWORD attributes = GetFileAttributesW(wide(QDir::toNativeSeparators(room)));
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)
        || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return LeftRoom::NotARoom;
    // A live run holds its lock file open without shared deletion.
    HANDLE lock = openEntry(pathBelow(room, kLockName), GENERIC_READ | DELETE, FILE_SHARE_READ);
    if (lock == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_SHARING_VIOLATION)
            return LeftRoom::Live;
        if (error != ERROR_FILE_NOT_FOUND)
            return LeftRoom::NotARoom;
        // No lock yet: a room being made, or one whose run was killed before
        // its lock stood. Only such a room's draft lock is removed with it.
        if (!olderThan(newestWrite(room), kUnlockedRoomAge))
            return LeftRoom::Live;
        const QStringList names = namesIn(room, QStringLiteral("*"));
        for (const QString &entry : names) {
            if (entry != QLatin1String(kRoomLockDraftName))
                return LeftRoom::NotARoom;
        }
        return removeRoom(room, names);
    }
    QByteArray text(kRoomLockLimit + 1, '\0');
    DWORD got = 0;
    FILETIME written{};
    const bool read = ReadFile(lock, text.data(), DWORD(text.size()), &got, nullptr)
                      && GetFileTime(lock, nullptr, nullptr, &written);
    CloseHandle(lock);
    const std::optional<RoomLock> proof = read ? RoomLock::parse(QByteArrayView(text.constData(), got)) : std::nullopt;
    if (!proof || proof->room != name.toUtf8())
        return LeftRoom::NotARoom;
    if (proof->host != self.host && !olderThan(ticksOf(written), kForeignRoomAge))
        return LeftRoom::Live;
    const QStringList names = namesIn(room, QStringLiteral("*"));
    for (const QString &entry : names) {
        if (entry != kLockName && !isRoomFileName(entry.toUtf8()))
            return LeftRoom::NotARoom;
    }
    return removeRoom(room, names);
}

// An access list that lets the running user alone in, inherited by what is
// made inside; empty when it cannot be had.
QString userOnlyAccess()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    QByteArray buffer(int(size), '\0');
    QString access;
    if (size && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        wchar_t *sid = nullptr;
        if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid, &sid)) {
            access = QStringLiteral("D:P(A;OICI;FA;;;%1)").arg(QString::fromWCharArray(sid));
            LocalFree(sid);
        }
    }
    CloseHandle(token);
    return access;
}

} // namespace

struct OutputFolder::Native {
    HANDLE handle = INVALID_HANDLE_VALUE;
    ~Native()
    {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
};

OutputFolder::OutputFolder() : m_native(std::make_unique<Native>()) {}
OutputFolder::~OutputFolder() = default;

Result<std::unique_ptr<OutputFolder>> OutputFolder::open(const QString &path)
{
    std::unique_ptr<OutputFolder> folder(new OutputFolder);
    folder->m_path = QDir::toNativeSeparators(path);
    folder->m_native->handle = holdFolder(path, true);
    if (folder->m_native->handle == INVALID_HANDLE_VALUE)
        return Failure{systemReason(GetLastError())};
    return folder;
}

QString OutputFolder::pathOf(const QString &name) const
{
    return QDir::toNativeSeparators(pathBelow(m_path, name));
}

FileId OutputFolder::id() const
{
    return idOf(m_native->handle).value_or(FileId{});
}

bool OutputFolder::isStillAtPath() const
{
    HANDLE now = CreateFileW(wide(m_path), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    const std::optional<FileId> id = idOf(now);
    if (now != INVALID_HANDLE_VALUE)
        CloseHandle(now);
    return id && id == idOf(m_native->handle);
}

Result<std::unique_ptr<OutputFolder>> OutputFolder::child(const QString &name, bool *made, bool *nameRefused) const
{
    const QString path = pathOf(name);
    if (CreateDirectoryW(wide(path), nullptr))
        *made = true;
    else if (GetLastError() != ERROR_ALREADY_EXISTS) {
        if (nameRefused)
            *nameRefused = GetLastError() == ERROR_INVALID_NAME || GetLastError() == ERROR_FILENAME_EXCED_RANGE;
        return Failure{systemReason(GetLastError())};
    }
    std::unique_ptr<OutputFolder> folder(new OutputFolder);
    folder->m_path = path;
    folder->m_native->handle = holdFolder(path, false);
    if (folder->m_native->handle == INVALID_HANDLE_VALUE)
        return Failure{systemReason(GetLastError())};
    const DWORD attributes = attributesOf(folder->m_native->handle);
    // A link at the name is never followed: it is not a folder here.
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)
        || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return Failure{systemReason(ERROR_DIRECTORY)};
    return folder;
}

void OutputFolder::removeIfEmpty(const QString &name) const
{
    RemoveDirectoryW(wide(pathOf(name)));
}

Result<OutputFolder::Entry> OutputFolder::look(const QString &name) const
{
    Entry entry;
    const QString path = pathOf(name);
    OpenedFile file(openEntry(path, GENERIC_READ));
    if (!file.isOpen()) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND && name.size() > 255) {
            // A name longer than a folder holds may read as absent; asked to
            // make it (and to drop it at once should it be made), the system
            // says why not.
            HANDLE probe = CreateFileW(wide(path), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
            if (probe == INVALID_HANDLE_VALUE)
                return Failure{systemReason(GetLastError())};
            CloseHandle(probe);
            entry.kind = Entry::Kind::Nothing;
        } else if (error == ERROR_FILE_NOT_FOUND) {
            entry.kind = Entry::Kind::Nothing;
        } else if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) {
            // Something is there that this program may not read.
            entry.kind = Entry::Kind::Other;
        } else {
            return Failure{systemReason(error)};
        }
        return entry;
    }
    const DWORD attributes = attributesOf(file.native());
    entry.kind = Entry::Kind::Other;
    if (attributes == INVALID_FILE_ATTRIBUTES
        || (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)))
        return entry;
    const std::optional<FileId> id = regularFileId(file.native());
    if (!id)
        return entry;
    entry.kind = Entry::Kind::File;
    entry.id = *id;
    entry.file = std::move(file);
    return entry;
}

struct OutputRoom::Native {
    HANDLE folder = INVALID_HANDLE_VALUE;
    HANDLE lock = INVALID_HANDLE_VALUE;
    quint64 files = 0;
    ~Native()
    {
        for (HANDLE handle : {lock, folder}) {
            if (handle != INVALID_HANDLE_VALUE)
                CloseHandle(handle);
        }
    }
};

OutputRoom::OutputRoom() : m_native(std::make_unique<Native>()) {}

OutputRoom::~OutputRoom()
{
    if (m_path.isEmpty())
        return;
    for (const QString &name : namesIn(m_path, QStringLiteral("*"))) {
        if (name != kLockName && isRoomFileName(name.toUtf8()))
            DeleteFileW(wide(QDir::toNativeSeparators(pathBelow(m_path, name))));
    }
    Native &n = *m_native;
    if (n.lock != INVALID_HANDLE_VALUE)
        CloseHandle(n.lock);
    n.lock = INVALID_HANDLE_VALUE;
    DeleteFileW(wide(QDir::toNativeSeparators(pathBelow(m_path, kLockName))));
    if (n.folder != INVALID_HANDLE_VALUE)
        CloseHandle(n.folder);
    n.folder = INVALID_HANDLE_VALUE;
    RemoveDirectoryW(wide(QDir::toNativeSeparators(m_path)));
}

Result<std::unique_ptr<OutputRoom>> OutputRoom::make(const OutputFolder &top, QStringList *problems)
{
    // A few at a time: the rest go in later runs (see the POSIX side).
    const RoomLock self = RoomLock::ofThisRun({}, 0);
    const auto deadline = std::chrono::steady_clock::now() + kLeftRoomBudget;
    for (const QString &name : namesIn(top.path(), namePrefix() + u'*')) {
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        noteLeftRoom(removeLeftRoom(top.pathOf(name), name, self), top.pathOf(name), problems);
    }
    const QString access = userOnlyAccess();
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    if (!access.isEmpty()
        && ConvertStringSecurityDescriptorToSecurityDescriptorW(wide(access), SDDL_REVISION_1, &descriptor, nullptr))
        attributes.lpSecurityDescriptor = descriptor;
    std::unique_ptr<OutputRoom> room(new OutputRoom);
    Native &n = *room->m_native;
    bool made = false;
    DWORD error = 0;
    for (int attempt = 0; attempt < 16 && !made; ++attempt) {
        room->m_name = namePrefix() + QString::number(QRandomGenerator::system()->generate64(), 16);
        const QString path = top.pathOf(room->m_name);
        if (!CreateDirectoryW(wide(path), &attributes)) {
            error = GetLastError();
            if (error == ERROR_ALREADY_EXISTS)
                continue;
            break;
        }
        SetFileAttributesW(wide(path), FILE_ATTRIBUTE_HIDDEN);
        n.folder = holdFolder(path, false);
        n.lock = CreateFileW(wide(QDir::toNativeSeparators(pathBelow(path, kLockName))), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (n.folder == INVALID_HANDLE_VALUE || n.lock == INVALID_HANDLE_VALUE) {
            error = GetLastError();
            break;
        }
        const QByteArray text = RoomLock::ofThisRun(room->m_name.toUtf8(), 0).text();
        DWORD wrote = 0;
        if (!WriteFile(n.lock, text.constData(), DWORD(text.size()), &wrote, nullptr) || wrote != DWORD(text.size())) {
            error = GetLastError();
            break;
        }
        room->m_path = path;
        made = true;
    }
    if (descriptor)
        LocalFree(descriptor);
    if (!made)
        return Failure{error ? systemReason(error) : QStringLiteral("no working folder can be made")};
    return room;
}

Result<OutputRoom::File> OutputRoom::newFile(const QString &extension)
{
    Native &n = *m_native;
    File file;
    file.name = QString::number(++n.files) + extension;
    const QString path = QDir::toNativeSeparators(pathBelow(m_path, file.name));
    file.handle = OpenedFile(CreateFileW(wide(path), GENERIC_READ | GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.handle.isOpen())
        return Failure{systemReason(GetLastError())};
    file.childPath = childPathOf(file.handle.native(), path);
    return file;
}

bool OutputRoom::isOnCardFileSystem() const
{
    wchar_t system[MAX_PATH + 1] = {};
    if (!GetVolumeInformationByHandleW(m_native->folder, nullptr, 0, nullptr, nullptr, nullptr, system, MAX_PATH))
        return false;
    const QString name = QString::fromWCharArray(system);
    return name.startsWith(QStringLiteral("FAT"), Qt::CaseInsensitive) || name.compare(QStringLiteral("exFAT"), Qt::CaseInsensitive) == 0;
}

bool OutputRoom::refusesName(const QString &name) const
{
    // Windows itself refuses the characters FAT does, on every file system,
    // and drops trailing dots and spaces; the name is made to be removed
    // when closed.
    HANDLE file = CreateFileW(wide(QDir::toNativeSeparators(pathBelow(m_path, name))), GENERIC_WRITE, 0, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_INVALID_NAME || error == ERROR_FILENAME_EXCED_RANGE || error == ERROR_DIRECTORY;
    }
    CloseHandle(file);
    return name.endsWith(u'.') || name.endsWith(u' ');
}

Result<OpenedFile> OutputRoom::openFile(const QString &name) const
{
    OpenedFile file(openEntry(pathBelow(m_path, name), GENERIC_READ));
    if (!file.isOpen())
        return Failure{systemReason(GetLastError())};
    return file;
}

void OutputRoom::removeFile(const QString &name)
{
    DeleteFileW(wide(QDir::toNativeSeparators(pathBelow(m_path, name))));
}

Result<OutputRoom::Placed> OutputRoom::placeNew(const QString &name, const OutputFolder &folder,
                                                const QString &target)
{
    if (MoveFileExW(wide(QDir::toNativeSeparators(pathBelow(m_path, name))), wide(folder.pathOf(target)),
                    MOVEFILE_WRITE_THROUGH))
        return Placed::Done;
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
        return Placed::Taken;
    return Failure{systemReason(error)};
}

namespace {

// Gives the file held by file the name path (a full path on its volume),
// only where nothing stands; the name follows the handle, not a path.
bool renameHeld(HANDLE file, const QString &path)
{
    const std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + (name.size() + 1) * sizeof(wchar_t), '\0');
    auto *info = reinterpret_cast<FILE_RENAME_INFO *>(buffer.data());
    info->ReplaceIfExists = FALSE;
    info->RootDirectory = nullptr;
    info->FileNameLength = DWORD(name.size() * sizeof(wchar_t));
    std::copy(name.begin(), name.end(), info->FileName);
    return SetFileInformationByHandle(file, FileRenameInfo, info, DWORD(buffer.size()));
}

} // namespace

Result<void> OutputRoom::replace(const QString &name, const OutputFolder &folder, const QString &target,
                                 const FileId &expected, bool *refused)
{
    // Windows has no exchange of two names. The older output is opened with
    // the right to delete it and without shared deletion, so that from its
    // check on nothing can move it or put another file in its place; it is
    // moved into the room by that handle, the new output is placed where
    // nothing then stands, and the older one goes only once that is done.
    const QString older = folder.pathOf(target);
    const OpenedFile old(openEntry(older, DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE));
    const QString moved = QStringLiteral("the older output was moved or replaced meanwhile");
    if (!old.isOpen()) {
        const DWORD error = GetLastError();
        *refused = error == ERROR_ACCESS_DENIED;
        return Failure{error == ERROR_FILE_NOT_FOUND ? moved : systemReason(error)};
    }
    if (regularFileId(old.native()) != expected)
        return Failure{moved};
    const QString aside = QString::number(++m_native->files) + QStringLiteral(".old");
    if (!renameHeld(old.native(), pathBelow(m_path, aside))) {
        const DWORD error = GetLastError();
        *refused = error == ERROR_ACCESS_DENIED;
        return Failure{systemReason(error)};
    }
    if (MoveFileExW(wide(QDir::toNativeSeparators(pathBelow(m_path, name))), wide(older), MOVEFILE_WRITE_THROUGH)) {
        FILE_DISPOSITION_INFO gone{TRUE};
        SetFileInformationByHandle(old.native(), FileDispositionInfo, &gone, sizeof gone);
        return {};
    }
    const DWORD error = GetLastError();
    QString reason = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS
                         ? QStringLiteral("another file was put at the older output's name meanwhile")
                         : systemReason(error);
    // The older output goes back to its name; should another file stand
    // there by now, it stays in the room and goes with it.
    if (!renameHeld(old.native(), older))
        reason += QStringLiteral("; the older output could not be put back (%1)").arg(systemReason(GetLastError()));
    return Failure{reason};
}
