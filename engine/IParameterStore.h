#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QVariant>

// What a kernel needs of its current preset: the parameter values it stores,
// its resources and its modified mark. The preset class (IPatch) is one; the
// kernel knows no more of it than this.
//
// Threads: GUI thread only. The render thread never calls into a store.
class IParameterStore : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~IParameterStore() override;

    // The ids that hold a value, in no defined order.
    virtual QList<int> getParameterIds() const = 0;
    // The stored value as a float, or the integer -1 when id has none.
    virtual QVariant getParameter(int id) const = 0;
    // Stores value under id; a change from the user interface also marks the
    // store modified.
    virtual void setParameter(int id, const QVariant& value, bool triggeredByUserInterface = true) = 0;
    virtual QJsonObject resources() const = 0;
    virtual void setModified(bool modified) = 0;

signals:
    void modifiedChanged();
};
