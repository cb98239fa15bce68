#include "filedrop.h"

#include "nativefiles.h"

#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

QList<QByteArray> droppedPaths(const QList<QUrl> &urls)
{
    QList<QByteArray> paths;
    for (const QUrl &url : urls) {
        const QByteArray path = nativePathOfUrl(url);
        if (!path.isEmpty())
            paths << path;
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
    const QList<QByteArray> paths = droppedPaths(drop->mimeData()->urls());
    // An output folder must be a path Qt can hold, as every output name is
    // made from it.
    const std::optional<QString> folder =
        watched == m_folderTarget && !paths.isEmpty() ? fromNativePath(paths.constFirst()) : std::nullopt;
    if ((watched == m_folderTarget && !folder) || !acceptDrag(drop, paths)) {
        drop->ignore();
        return true;
    }
    if (type == QEvent::Drop) {
        if (watched == m_folderTarget) {
            const QFileInfo dropped(*folder);
            emit folderDropped(QDir::toNativeSeparators(dropped.isDir() ? dropped.filePath() : dropped.path()));
        } else {
            emit inputsDropped(paths);
        }
    }
    return true;
}

// Accepts a drag of local files or folders while accepting() says yes, as a
// copy or a link: a move would let the source remove the files it dropped.
bool FileDrop::acceptDrag(QDropEvent *event, const QList<QByteArray> &paths) const
{
    if (!m_accepting() || paths.isEmpty())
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
