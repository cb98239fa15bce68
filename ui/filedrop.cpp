#include "filedrop.h"

#include "pathrules.h"
#include "tonkariunit.h"

#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QSet>
#include <QUrl>
#include <QWidget>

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

QStringList droppedPaths(const QList<QUrl> &urls)
{
    QStringList paths;
    for (const QUrl &url : urls) {
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            paths << QDir::toNativeSeparators(QDir::cleanPath(url.toLocalFile()));
    }
    return paths;
}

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

FileDrop::FileDrop(TTonkariForm &form, const QList<QWidget *> &inputTargets, QWidget *folderTarget)
    : QObject(&form), m_form(form), m_folderTarget(folderTarget)
{
    for (QWidget *target : inputTargets + QList<QWidget *>{folderTarget}) {
        target->setAcceptDrops(true);
        target->installEventFilter(this);
    }
}

bool FileDrop::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
        return false;
    auto *drop = static_cast<QDropEvent *>(event);
    // Text dragged onto the folder edit is still the edit's own business.
    if (watched == m_folderTarget && !drop->mimeData()->hasUrls())
        return false;
    if (!acceptDrag(drop)) {
        drop->ignore();
        return true;
    }
    if (type == QEvent::Drop) {
        const QStringList paths = droppedPaths(drop->mimeData()->urls());
        if (watched == m_folderTarget)
            dropFolder(paths);
        else
            dropInputs(paths);
    }
    return true;
}

// Accepts a drag of local files or folders while no batch runs, as a copy or
// a link: a move would let the source remove the files it dropped.
bool FileDrop::acceptDrag(QDropEvent *event) const
{
    if (m_form.driver().isBatchRunning() || !event->mimeData()->hasUrls()
        || droppedPaths(event->mimeData()->urls()).isEmpty())
        return false;
    if (event->possibleActions() & Qt::CopyAction)
        event->setDropAction(Qt::CopyAction);
    else if (event->possibleActions() & Qt::LinkAction)
        event->setDropAction(Qt::LinkAction);
    else
        return false;
    event->accept();
    return true;
}

void FileDrop::dropInputs(const QStringList &paths)
{
    const bool wma = m_form.wmaToOgg();
    const QStringList files = inputFilesIn(paths, wma ? QStringLiteral("wma") : QStringLiteral("ogg"));
    if (files.isEmpty()) {
        m_form.ShowMessage(wma ? QStringLiteral("No WMA files were dropped.") : QStringLiteral("No OGG files were dropped."));
        return;
    }
    // Each file's row is shown only at the end: the last one listed, which
    // adding it again only selects.
    QString lastListed;
    for (const QString &file : files) {
        if (m_form.addFile(file, false))
            lastListed = file;
    }
    if (!lastListed.isEmpty())
        m_form.addFile(lastListed);
}

void FileDrop::dropFolder(const QStringList &paths)
{
    const QFileInfo dropped(paths.constFirst());
    m_form.setOutputFolder(QDir::toNativeSeparators(dropped.isDir() ? dropped.filePath() : dropped.path()));
}
