#pragma once

#include <QString>

// A store for secrets (the signed-in user's token) kept out of the settings
// file: the platform's credential store in the product, memory in tests.
// Entries are named by a key; the secret is text. Implementations never log a
// secret. Calls are synchronous and made on the GUI thread.
class ICredentialStore
{
public:
    enum class Status
    {
        Ok,       // done; for read, secret holds the entry
        NotFound, // no entry under the key
        Failed,   // the store refused or did not answer
    };

    virtual ~ICredentialStore() = default;

    virtual Status read(const QString& key, QString* secret) = 0;
    virtual Status write(const QString& key, const QString& secret) = 0;
    virtual Status remove(const QString& key) = 0;
};
