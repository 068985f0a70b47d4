#pragma once

#include <QMetaType>
#include <QString>

// One service found by DNS service discovery: its instance name, its type
// (for example "_foo._tcp.") and the domain it was found in.
struct BonjourRecord
{
    QString serviceName;
    QString registeredType;
    QString replyDomain;

    bool operator==(const BonjourRecord& other) const
    {
        return serviceName == other.serviceName && registeredType == other.registeredType &&
               replyDomain == other.replyDomain;
    }
    bool operator!=(const BonjourRecord& other) const { return !(*this == other); }
};

Q_DECLARE_METATYPE(BonjourRecord)
