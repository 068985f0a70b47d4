#pragma once

#include "IServiceDiscovery.h"

#include <QHash>

class BonjourServiceResolver;
class DnsSdReference;

// The platform's discovery back end on the DNS-SD API (on Linux the Avahi
// compatibility library, which needs a running avahi-daemon). Every DNS-SD
// operation is watched with a socket notifier on the GUI thread; answers are
// turned into signals from the event loop, after the library's callback has
// returned.
class DnsSdServiceDiscovery : public IServiceDiscovery
{
    Q_OBJECT

public:
    explicit DnsSdServiceDiscovery(QObject* parent = nullptr);
    ~DnsSdServiceDiscovery() override;

    bool startBrowser(const QString& type) override;
    void stopBrowser() override;
    bool startService(const QString& name, const QString& type, quint16 port) override;
    void stopService() override;
    void resolve(const BonjourRecord& record) override;
    void cancelResolve(const BonjourRecord& record) override;

private:
    static void browseReply(struct _DNSServiceRef_t* ref, uint32_t flags, uint32_t interfaceIndex,
                            int32_t errorCode, const char* serviceName, const char* registeredType,
                            const char* replyDomain, void* context);
    static void registerReply(struct _DNSServiceRef_t* ref, uint32_t flags, int32_t errorCode,
                              const char* name, const char* registeredType, const char* domain,
                              void* context);
    void browsed(bool added, const BonjourRecord& record);
    // Ends the resolve of the record under key, if one runs, without a signal.
    void dropResolver(const QString& key);

    DnsSdReference* m_browser = nullptr;
    DnsSdReference* m_service = nullptr;
    // One resolver per record being resolved, by record key.
    QHash<QString, BonjourServiceResolver*> m_resolvers;
    // How many interfaces report each found service.
    QHash<QString, int> m_found;
    quint64 m_browseGeneration = 0;
};
