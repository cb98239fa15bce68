#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <functional>

class QTreeWidget;
class QTreeWidgetItem;

// Finds a list's row by its input path without reading every row each time,
// so adding thousands of files stays linear. The table is rebuilt after any
// change to the list that it was not told of through added().
class RowsByPath : public QObject
{
    Q_OBJECT

public:
    // pathOf reads the path a row holds.
    RowsByPath(QTreeWidget *list, std::function<QString(QTreeWidgetItem *)> pathOf);

    // The first row holding path, or null.
    QTreeWidgetItem *find(const QString &path);
    // Tells of a row just appended with path, after its last change. Only
    // valid right after a find(): the rows before it are as find() saw them.
    void added(QTreeWidgetItem *row, const QString &path);

private:
    QTreeWidget *m_list;
    std::function<QString(QTreeWidgetItem *)> m_pathOf;
    QHash<QString, QTreeWidgetItem *> m_rows;
    bool m_valid = false;
};
