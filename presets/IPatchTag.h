#pragma once

#include <QObject>
#include <QString>

// One selectable tag word of the preset browser and the save dialog.
// Registered for QML as PatchTag (module Corvessa 1.0). GUI thread only.
class IPatchTag : public QObject
{
    Q_OBJECT
    /// The tag word; fixed at construction.
    Q_PROPERTY(QString tag READ tag CONSTANT)

public:
    explicit IPatchTag(QObject* parent = nullptr, const QString& tag = QString());

    QString tag() const { return m_tag; }

private:
    QString m_tag;
};
