#pragma once

#include "ICredentialStore.h"

// The platform's credential store through QtKeychain (the Secret Service on
// Linux, the keychain on macOS), one generic password item per key under the
// given service name. The plain-text fallback is never used: without a
// credential store every operation fails.
//
// QtKeychain works asynchronously; each call here waits for its job in a local
// event loop, at most timeoutMs, and reports Failed when the time runs out.
// GUI thread only (the job's answer arrives through that thread's event loop).
class KeychainCredentialStore : public ICredentialStore
{
public:
    static constexpr int kDefaultTimeoutMs = 5000;

    explicit KeychainCredentialStore(QString service, int timeoutMs = kDefaultTimeoutMs);

    Status read(const QString& key, QString* secret) override;
    Status write(const QString& key, const QString& secret) override;
    Status remove(const QString& key) override;

private:
    QString m_service;
    int m_timeoutMs = kDefaultTimeoutMs;
};
