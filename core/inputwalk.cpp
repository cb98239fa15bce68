#include "inputwalk.h"

#include "pathrules.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace {

bool hasSuffix(const QString &fileName, const QString &suffix)
{
    return fileName.size() > suffix.size() && fileName.at(fileName.size() - suffix.size() - 1) == u'.'
           && fileName.endsWith(suffix, Qt::CaseInsensitive);
}

// Path order as a folder tree shows it: a separator sorts before any other
// character, so a folder's files stay together ("a/b/x" before "a/b c/x");
// letters compare without case first.
bool pathLess(const QString &a, const QString &b)
{
    const qsizetype common = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i) {
        const QChar x = a.at(i);
        const QChar y = b.at(i);
        if (x == y)
            continue;
        if (isSeparator(x) != isSeparator(y))
            return isSeparator(x);
        const QChar foldedX = x.toCaseFolded();
        const QChar foldedY = y.toCaseFolded();
        if (foldedX != foldedY)
            return foldedX < foldedY;
    }
    if (a.size() != b.size())
        return a.size() < b.size();
    return a < b;
}

// The matching files under folder. Real subfolders are walked before links to
// folders, and every folder once, by its canonical path: a link into the tree
// adds nothing twice and a link to an ancestor ends the walk there.
QStringList filesUnder(const QString &folder, const QString &suffix)
{
    QStringList files;
    QSet<QString> walked;
    QStringList folders{folder};
    QStringList links;
    while (!folders.isEmpty() || !links.isEmpty()) {
        const QString current = !folders.isEmpty() ? folders.takeLast() : links.takeFirst();
        const QString canonical = QFileInfo(current).canonicalFilePath();
        if (canonical.isEmpty() || walked.contains(canonical))
            continue;
        walked.insert(canonical);
        const QFileInfoList entries = QDir(current).entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot);
        for (const QFileInfo &entry : entries) {
            if (entry.isDir())
                (entry.isSymLink() ? links : folders) << entry.filePath();
            else if (hasSuffix(entry.fileName(), suffix))
                files << QDir::toNativeSeparators(entry.filePath());
        }
    }
    std::sort(files.begin(), files.end(), pathLess);
    return files;
}

} // namespace

QStringList inputFilesIn(const QStringList &paths, const QString &suffix)
{
    QStringList files;
    for (const QString &path : paths) {
        if (QFileInfo(path).isDir())
            files << filesUnder(path, suffix);
        else if (hasSuffix(path, suffix))
            files << path;
    }
    return files;
}
