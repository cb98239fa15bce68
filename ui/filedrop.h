#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class QDropEvent;
class QUrl;
class QWidget;
class TTonkariForm;

// Files and folders dragged onto the window. Dropped on an input target (the
// list, the artwork), each matching file goes through the same step as a file
// picked with Add File; dropped on the folder target (the output folder edit),
// a folder or a file's folder becomes the output folder. Nothing is taken
// while a batch runs.
class FileDrop : public QObject
{
    Q_OBJECT

public:
    // Watches the targets; lives as long as the form, its parent.
    FileDrop(TTonkariForm &form, const QList<QWidget *> &inputTargets, QWidget *folderTarget);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool acceptDrag(QDropEvent *event) const;
    void dropInputs(const QStringList &paths);
    void dropFolder(const QStringList &paths);

    TTonkariForm &m_form;
    QWidget *m_folderTarget;
};

// The local paths a drop names, in native separators, in the order dropped;
// anything that is not a local file or folder is left out.
QStringList droppedPaths(const QList<QUrl> &urls);

// The files among paths whose extension is suffix (without its dot, any
// case), in order: a file stands for itself, a folder for the matching files
// inside it and its subfolders, sorted by path. A link to a folder is followed
// unless it leads to a folder already walked, so link loops end.
QStringList inputFilesIn(const QStringList &paths, const QString &suffix);
