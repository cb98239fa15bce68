#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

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
    // Local files and folders, in native separators, in the order dropped.
    void inputsDropped(const QStringList &paths);
    // A folder, in native separators.
    void folderDropped(const QString &folder);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool acceptDrag(QDropEvent *event) const;

    QWidget *m_folderTarget;
    std::function<bool()> m_accepting;
};

// The local paths a drop names, in native separators, in the order dropped;
// anything that is not a local file or folder is left out.
QStringList droppedPaths(const QList<QUrl> &urls);
