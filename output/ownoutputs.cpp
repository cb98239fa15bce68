#include "ownoutputs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>

std::optional<FoundRecord> recordOfEntry(OutputFolder::Entry &entry)
{
    const int reading = duplicateDescriptor(entry.file.native());
    QFile file;
    if (reading < 0 || !file.open(reading, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return std::nullopt;
    return readCompletionRecord(file);
}

QList<OwnOutput> ownOutputsIn(const OutputFolder &top, const QString &subfolder, const QString &extension,
                              const QSet<QString> &skip)
{
    // The folders below top, each from the one above it; a name that holds
    // no folder now ends the look before child() could make one there.
    std::unique_ptr<OutputFolder> below;
    const OutputFolder *folder = &top;
    for (const QString &name : subfolder.split(u'/', Qt::SkipEmptyParts)) {
        if (!QFileInfo(folder->pathOf(name)).isDir())
            return {};
        bool made = false;
        Result<std::unique_ptr<OutputFolder>> next = folder->child(name, &made);
        if (made) {
            // Removed between the look and the opening: what this made goes.
            next = Failure{};
            folder->removeIfEmpty(name);
            return {};
        }
        if (!next)
            return {};
        below = std::move(*next);
        folder = below.get();
    }
    QList<OwnOutput> found;
    const QStringList names = QDir(folder->path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        if (name.size() <= extension.size() || !name.endsWith(extension, Qt::CaseInsensitive))
            continue;
        const QString path = folder->pathOf(name);
        if (skip.contains(QDir::cleanPath(path)))
            continue;
        Result<OutputFolder::Entry> entry = folder->look(name);
        if (!entry || entry->kind != OutputFolder::Entry::Kind::File)
            continue;
        if (const std::optional<FoundRecord> record = recordOfEntry(*entry))
            found << OwnOutput{QDir::toNativeSeparators(path), name, record->record};
    }
    return found;
}
