#pragma once

#include <QRegExp>
#include <QSortFilterProxyModel>
#include <QStringList>

// The preset browser's view of the list model: narrowed by the selected tags
// and the name search, sorted by name label with the Default patch first.
//
// A row passes when any selected tag occurs in its space-joined tags (also
// inside a longer word) and the search text, as a case-insensitive regular
// expression, matches somewhere in its name label. A search text that is not
// a valid expression matches no row.
//
// GUI thread only.
class IPatchManagerModelFilter : public QSortFilterProxyModel
{
    Q_OBJECT
    /// Ascending (0) or descending (1); "Default" comes first when ascending.
    Q_PROPERTY(Qt::SortOrder sortOrder READ sortOrder WRITE setSortOrder NOTIFY sortOrderChanged)
    /// The selected tags in selection order.
    Q_PROPERTY(QStringList searchTags READ searchTags NOTIFY searchTagsChanged)
    /// The name search text.
    Q_PROPERTY(QString searchName READ searchName NOTIFY searchNameChanged)

public:
    explicit IPatchManagerModelFilter(QObject* parent = nullptr);

    Qt::SortOrder sortOrder() const { return m_sortOrder; }
    // Sorts in that order and always emits sortOrderChanged.
    void setSortOrder(Qt::SortOrder order);
    QStringList searchTags() const { return m_searchTags; }
    QString searchName() const { return m_searchName; }

    // Selects the tag, or takes it out of the selection when selected.
    Q_INVOKABLE void setSearchTag(const QString& tag);
    Q_INVOKABLE void clearSearchTags();
    Q_INVOKABLE void setSearchName(const QString& name);
    Q_INVOKABLE void clearSearchName();

signals:
    void sortOrderChanged();
    void searchTagsChanged();
    void searchNameChanged();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    QStringList m_searchTags;
    QRegExp m_tagExpression{QStringLiteral(".*")};
    QString m_searchName;
    QRegExp m_nameExpression{QStringLiteral(".*")};
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
};
