#include "listedfile.h"

#include <QFile>

std::optional<Signature> listedSignature(const QString &path, const std::optional<FileId> &identity)
{
    if (!identity)
        return std::nullopt;
    Result<OpenedFile> opened = FileIdentity(*identity, FileIdentity::Taken::WhenListed).open(path);
    QFile file;
    if (!opened || !file.open(opened->takeDescriptor(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return std::nullopt;
    return fileSignature(file);
}
