#include "nativefiles.h"

#include <QDir>
#include <QUrl>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

NativeKind kindOf(mode_t mode)
{
    if (S_ISREG(mode))
        return NativeKind::File;
    if (S_ISDIR(mode))
        return NativeKind::Folder;
    return NativeKind::Other;
}

NativeKind kindOfError(int error)
{
    return error == ENOENT || error == ENOTDIR || error == ELOOP ? NativeKind::Missing : NativeKind::Unreadable;
}

// True for a link in the folder fd that this user may follow: one of the
// user's own, or of the folder's owner (the rule of the kernel's protected
// links), so a link another user planted in a shared folder never leads a
// walk to a private file of the user's.
bool linkTrusted(int folder, const struct stat &link)
{
    struct stat owner;
    return link.st_uid == ::geteuid() || (::fstat(folder, &owner) == 0 && link.st_uid == owner.st_uid);
}

} // namespace

QByteArray toNativePath(const QString &path)
{
    return QFile::encodeName(path);
}

std::optional<QString> fromNativePath(const QByteArray &path)
{
    if (!isUtf8(path))
        return std::nullopt;
    return QFile::decodeName(path);
}

QByteArray nativePathOfUrl(const QUrl &url)
{
    if (!url.isLocalFile() || url.toLocalFile().isEmpty())
        return {};
    // toLocalFile reads the percent-encoded bytes as UTF-8; the encoded path
    // keeps the ones that are not.
    QByteArray path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    if (isUtf8(path))
        return toNativePath(QDir::cleanPath(url.toLocalFile()));
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

NativeInfo inspectNative(const QByteArray &path)
{
    struct stat info;
    if (::stat(path.constData(), &info) != 0)
        return {kindOfError(errno), {}, qt_error_string(errno)};
    return {kindOf(info.st_mode), QByteArray::number(quint64(info.st_dev)) + ':' + QByteArray::number(quint64(info.st_ino)),
            {}};
}

QList<NativeEntry> listNativeFolder(const QByteArray &path, QString *error)
{
    QList<NativeEntry> entries;
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        *error = qt_error_string(errno);
        if (fd >= 0)
            ::close(fd);
        return entries;
    }
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name.startsWith('.'))
            continue;
        NativeEntry found{name, NativeKind::Missing, false, false};
        struct stat info;
        switch (entry->d_type) {
        case DT_REG:
            found.kind = NativeKind::File;
            break;
        case DT_DIR:
            found.kind = NativeKind::Folder;
            break;
        case DT_LNK:
        case DT_UNKNOWN:
            if (::fstatat(fd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
                continue; // gone meanwhile
            found.link = S_ISLNK(info.st_mode);
            if (found.link && !linkTrusted(fd, info)) {
                // Planted by someone else in a folder that is not theirs (a
                // shared music folder): passed over, as the kernel's
                // protected links would refuse it in a sticky folder.
                found.kind = NativeKind::Other;
                found.foreignLink = true;
                break;
            }
            if (found.link && ::fstatat(fd, name.constData(), &info, 0) != 0)
                found.kind = kindOfError(errno);
            else
                found.kind = kindOf(info.st_mode);
            break;
        default:
            found.kind = NativeKind::Other;
        }
        entries << found;
    }
    ::closedir(dir);
    return entries;
}

bool makeNativeLink(const QByteArray &target, const QByteArray &link, QString *error)
{
    if (::symlink(target.constData(), link.constData()) == 0)
        return true;
    *error = qt_error_string(errno);
    return false;
}
