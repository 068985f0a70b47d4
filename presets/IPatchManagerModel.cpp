/*
 * Serves a list of patch pointers to Qt views, reading each role from the patch at the moment it
 * is asked for. The list changes through clear and append, whose begin and end calls keep attached
 * views and proxies in step.
 */
#include "IPatchManagerModel.h"

#include "IPatch.h"

IPatchManagerModel::IPatchManagerModel(QObject* parent) : QAbstractListModel(parent) {}

int IPatchManagerModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a row, and rows have no children; the count of a flat list belongs to the
    // invalid root.
    return parent.isValid() ? 0 : m_patches.size();
}

QVariant IPatchManagerModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.parent().isValid() || index.row() < 0 || index.row() >= m_patches.size())
        return {};
    const IPatch* patch = m_patches.at(index.row());
    switch (role) {
    case IdRole:
        return patch->id();
    case NameRole:
        return patch->nameLabel();
    case ModifiedRole:
        return patch->modified();
    case TagsRole:
        return patch->tags();
    case ModelDataRole:
        return QVariant::fromValue(static_cast<QObject*>(const_cast<IPatch*>(patch)));
    default:
        return {};
    }
}

QHash<int, QByteArray> IPatchManagerModel::roleNames() const
{
    return {{IdRole, "id"},
            {NameRole, "name"},
            {ModifiedRole, "modified"},
            {TagsRole, "tags"},
            {ModelDataRole, "modelData"}};
}

void IPatchManagerModel::clear()
{
    beginResetModel();
    m_patches.clear();
    endResetModel();
}

void IPatchManagerModel::append(const QList<IPatch*>& patches)
{
    if (patches.isEmpty())
        return;
    const int first = m_patches.size();
    // The last row is inclusive: 3 patches appended to 5 are announced as rows 5 to 7.
    beginInsertRows(QModelIndex(), first, first + patches.size() - 1);
    m_patches.append(patches);
    endInsertRows();
}
