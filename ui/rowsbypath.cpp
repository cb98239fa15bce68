#include "rowsbypath.h"

#include <QAbstractItemModel>
#include <QTreeWidget>

RowsByPath::RowsByPath(QTreeWidget *list, std::function<QString(QTreeWidgetItem *)> pathOf)
    : QObject(list), m_list(list), m_pathOf(std::move(pathOf))
{
    const QAbstractItemModel *model = list->model();
    const auto forget = [this] { m_valid = false; };
    connect(model, &QAbstractItemModel::rowsInserted, this, forget);
    connect(model, &QAbstractItemModel::rowsRemoved, this, forget);
    connect(model, &QAbstractItemModel::rowsMoved, this, forget);
    connect(model, &QAbstractItemModel::modelReset, this, forget);
    connect(model, &QAbstractItemModel::layoutChanged, this, forget);
    connect(model, &QAbstractItemModel::dataChanged, this, forget);
}

QTreeWidgetItem *RowsByPath::find(const QString &path)
{
    if (!m_valid) {
        m_rows.clear();
        // From the last row up, so the first of equal paths is the one kept.
        for (int index = m_list->topLevelItemCount() - 1; index >= 0; --index) {
            QTreeWidgetItem *row = m_list->topLevelItem(index);
            m_rows.insert(m_pathOf(row), row);
        }
        m_valid = true;
    }
    return m_rows.value(path);
}

void RowsByPath::added(QTreeWidgetItem *row, const QString &path)
{
    m_rows.insert(path, row);
    m_valid = true;
}
