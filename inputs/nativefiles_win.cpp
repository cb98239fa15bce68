#include "nativefiles.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

QByteArray toNativePath(const QString &path)
{
    return path.toUtf8();
}

std::optional<QString> fromNativePath(const QByteArray &path)
{
    return QString::fromUtf8(path);
}

QByteArray nativePathOfUrl(const QUrl &url)
{
    if (!url.isLocalFile() || url.toLocalFile().isEmpty())
        return {};
    return toNativePath(QDir::toNativeSeparators(QDir::cleanPath(url.toLocalFile())));
}

namespace {

NativeKind kindOf(const QFileInfo &info)
{
    if (info.isDir())
        return NativeKind::Folder;
    if (info.isFile())
        return NativeKind::File;
    return info.exists() ? NativeKind::Other : NativeKind::Missing;
}

} // namespace

NativeInfo inspectNative(const QByteArray &path)
{
    const QFileInfo info(QString::fromUtf8(path));
    const NativeKind kind = kindOf(info);
    // Windows has no inode here; the path with every link resolved names
    // the folder as well.
    return {kind, kind == NativeKind::Folder ? info.canonicalFilePath().toCaseFolded().toUtf8() : QByteArray(), {}};
}

QList<NativeEntry> listNativeFolder(const QByteArray &path, QString *error)
{
    QList<NativeEntry> entries;
    const QDir dir(QString::fromUtf8(path));
    if (!dir.exists() || !dir.isReadable()) {
        *error = QStringLiteral("Access is denied.");
        return entries;
    }
    for (const QFileInfo &info : dir.entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot))
        entries << NativeEntry{info.fileName().toUtf8(), kindOf(info), info.isSymLink() || info.isJunction()};
    return entries;
}

bool makeNativeLink(const QByteArray &, const QByteArray &, QString *error)
{
    // Every Windows name fits a QString, so no stand-in is ever needed.
    *error = QStringLiteral("symbolic links are not made on Windows");
    return false;
}
