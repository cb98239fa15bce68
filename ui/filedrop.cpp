#include "filedrop.h"

#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

QStringList droppedPaths(const QList<QUrl> &urls)
{
    QStringList paths;
    for (const QUrl &url : urls) {
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            paths << QDir::toNativeSeparators(QDir::cleanPath(url.toLocalFile()));
    }
    return paths;
}

FileDrop::FileDrop(const QList<QWidget *> &inputTargets, QWidget *folderTarget, std::function<bool()> accepting,
                   QObject *parent)
    : QObject(parent), m_folderTarget(folderTarget), m_accepting(std::move(accepting))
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
        if (watched == m_folderTarget) {
            const QFileInfo dropped(paths.constFirst());
            emit folderDropped(QDir::toNativeSeparators(dropped.isDir() ? dropped.filePath() : dropped.path()));
        } else {
            emit inputsDropped(paths);
        }
    }
    return true;
}

// Accepts a drag of local files or folders while accepting() says yes, as a
// copy or a link: a move would let the source remove the files it dropped.
bool FileDrop::acceptDrag(QDropEvent *event) const
{
    if (!m_accepting() || !event->mimeData()->hasUrls() || droppedPaths(event->mimeData()->urls()).isEmpty())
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
