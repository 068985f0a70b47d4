/*
 * Stands in for the responder without any network: starting and stopping flip flags, and each
 * request is appended to a list that is never trimmed. Nothing here emits a signal, so a resolve
 * stays unanswered until the test emits one, possibly from onResolve. The free functions build the
 * records and addresses for those signals and flatten record lists for comparison.
 */
#pragma once

// A discovery back end that records what it is asked to do; the test plays
// the responder by emitting its signals.

#include "IServiceDiscovery.h"

#include <QList>

#include <functional>

class FakeDiscovery : public IServiceDiscovery
{
    Q_OBJECT

public:
    struct Published
    {
        QString name;
        QString type;
        quint16 port;
    };

    using IServiceDiscovery::IServiceDiscovery;

    bool startBrowser(const QString& type) override
    {
        browsing = true;
        browseTypes.append(type);
        return true;
    }
    void stopBrowser() override { browsing = false; }
    bool startService(const QString& name, const QString& type, quint16 port) override
    {
        published.append({name, type, port});
        publishing = true;
        return true;
    }
    void stopService() override { publishing = false; }
    void resolve(const BonjourRecord& record) override
    {
        // Recorded before the hook runs, so onResolve already finds this record in resolving. An
        // unset hook is skipped, as calling an empty std::function throws.
        resolving.append(record);
        if (onResolve)
            onResolve(record);
    }
    // The record also stays in resolving, so that list shows every resolve started, not those
    // still open.
    void cancelResolve(const BonjourRecord& record) override { cancelled.append(record); }

    bool browsing = false;
    bool publishing = false;
    QStringList browseTypes;
    QList<Published> published;
    QList<BonjourRecord> resolving;
    QList<BonjourRecord> cancelled;
    // Called as each resolve starts.
    std::function<void(const BonjourRecord&)> onResolve;
};

inline BonjourRecord record(const QString& name)
{
    // Type and domain are fixed, so records made here differ by name alone.
    return BonjourRecord{name, QStringLiteral("_zelm._tcp."), QStringLiteral("local.")};
}

inline QHostInfo hostInfo(const QList<QHostAddress>& addresses)
{
    QHostInfo info;
    info.setAddresses(addresses);
    return info;
}

// Keeps order and duplicates, so a comparison also catches a record resolved twice.
inline QStringList names(const QList<BonjourRecord>& records)
{
    QStringList result;
    for (const BonjourRecord& each : records)
        result << each.serviceName;
    return result;
}
