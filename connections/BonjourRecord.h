#pragma once

#include <QHashFunctions>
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

inline uint qHash(const BonjourRecord& record, uint seed = 0) noexcept
{
    return qHash(record.serviceName, seed) ^ (31u * qHash(record.registeredType, seed)) ^
           qHash(record.replyDomain, seed + 1);
}

Q_DECLARE_METATYPE(BonjourRecord)
