#pragma once

#include <QAbstractListModel>
#include <QList>

class IPatch;

// The flat list of the current bank's patches for the preset browser. The
// patch manager refills it (clear, then append) whenever the current bank or
// its list changes; the list is not owned.
//
// GUI thread only.
class IPatchManagerModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Roles
    {
        IdRole = Qt::UserRole + 1, // 257: the patch id
        NameRole,                  // 258: the name label (name, " *" while modified)
        ModifiedRole,              // 259: the modified flag
        TagsRole,                  // 260: the tag list
        ModelDataRole              // 261: the patch object itself
    };

    explicit IPatchManagerModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Resets to an empty list.
    void clear();
    // Appends patches, announcing exactly the inserted rows.
    void append(const QList<IPatch*>& patches);

private:
    QList<IPatch*> m_patches;
};
