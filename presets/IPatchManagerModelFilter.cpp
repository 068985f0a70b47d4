/*
 * Filters and sorts the patch list with two regular expressions, one for tags and one for the name
 * label. Each search setter rebuilds its expression from the stored selection or text and then
 * invalidates the filter, which makes Qt call filterAcceptsRow again for the source rows.
 */
#include "IPatchManagerModelFilter.h"

#include "IPatchManagerModel.h"

namespace {
const QString kDefaultName = QStringLiteral("Default");
const QString kAnything = QStringLiteral(".*");
} // namespace

IPatchManagerModelFilter::IPatchManagerModelFilter(QObject* parent) : QSortFilterProxyModel(parent)
{
    setFilterRole(IPatchManagerModel::TagsRole);
    setDynamicSortFilter(true);
    // A proxy keeps source order until sort is called once; the dynamic setting then places later
    // rows in order too.
    sort(0, m_sortOrder);
}

void IPatchManagerModelFilter::setSortOrder(Qt::SortOrder order)
{
    m_sortOrder = order;
    sort(0, order);
    emit sortOrderChanged();
}

void IPatchManagerModelFilter::setSearchTag(const QString& tag)
{
    if (m_searchTags.contains(tag))
        m_searchTags.removeOne(tag);
    else
        m_searchTags.append(tag);

    // Selected tags become alternatives: "Bass" and "Lead" give "(Bass|Lead)", so one match is
    // enough. With none selected, ".*" also matches a patch without tags.
    if (m_searchTags.isEmpty())
        m_tagExpression = QRegExp(kAnything);
    else
        m_tagExpression =
            QRegExp(QStringLiteral("(%1)").arg(m_searchTags.join(QLatin1Char('|'))), Qt::CaseSensitive);
    invalidateFilter();
    emit searchTagsChanged();
}

void IPatchManagerModelFilter::clearSearchTags()
{
    m_searchTags.clear();
    m_tagExpression = QRegExp(kAnything);
    invalidateFilter();
    emit searchTagsChanged();
}

void IPatchManagerModelFilter::setSearchName(const QString& name)
{
    m_searchName = name;
    m_nameExpression = name.isEmpty() ? QRegExp(kAnything)
                                      : QRegExp(QStringLiteral(".*%1.*").arg(name), Qt::CaseInsensitive);
    invalidateFilter();
    emit searchNameChanged();
}

void IPatchManagerModelFilter::clearSearchName()
{
    m_searchName = QString();
    m_nameExpression = QRegExp(kAnything);
    invalidateFilter();
    emit searchNameChanged();
}

bool IPatchManagerModelFilter::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    // A search text of "(" gives ".*(.*", which does not compile.
    if (!m_tagExpression.isValid() || !m_nameExpression.isValid())
        return false;
    const QModelIndex index = sourceModel()->index(sourceRow, 0, sourceParent);
    const QString tags = index.data(IPatchManagerModel::TagsRole).toStringList().join(QLatin1Char(' '));
    const QString name = index.data(IPatchManagerModel::NameRole).toString();
    return m_tagExpression.indexIn(tags) != -1 && m_nameExpression.indexIn(name) != -1;
}

bool IPatchManagerModelFilter::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    const QString leftName = left.data(sortRole()).toString();
    const QString rightName = right.data(sortRole()).toString();
    // "Default" sorts before every other name; two of them are equal.
    if (leftName == kDefaultName)
        return rightName != kDefaultName;
    // Mirrors the case above, so that both argument orders agree. Descending order reverses the
    // result, which puts "Default" last.
    if (rightName == kDefaultName)
        return false;
    return QSortFilterProxyModel::lessThan(left, right);
}
