#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class QDropEvent;
class QUrl;
class QWidget;

// Files and folders dragged onto a window. A drop on an input target (a
// list, a picture) is reported as the dropped paths; a drop on the folder
// target (an output folder edit) as the folder it names: a dropped folder
// itself, or a dropped file's folder. Whoever listens decides what to do with
// them; nothing is taken while accepting() says no.
class FileDrop : public QObject
{
    Q_OBJECT

public:
    // Watches the targets; parent should outlive them.
    FileDrop(const QList<QWidget *> &inputTargets, QWidget *folderTarget, std::function<bool()> accepting,
             QObject *parent);

signals:
    // Local files and folders as native paths (nativefiles.h), so that names
    // Qt cannot hold reach the listener too; in the order dropped.
    void inputsDropped(const QList<QByteArray> &paths);
    // A folder, in native separators. A folder whose path Qt cannot hold is
    // not taken.
    void folderDropped(const QString &folder);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool acceptDrag(QDropEvent *event, const QList<QByteArray> &paths) const;

    QWidget *m_folderTarget;
    std::function<bool()> m_accepting;
};

// The native paths of the local files and folders a drop names, in the order
// dropped; anything else is left out.
QList<QByteArray> droppedPaths(const QList<QUrl> &urls);
