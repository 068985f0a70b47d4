#pragma once

#include <QObject>
#include <QString>

#include <functional>

// A store for secrets (the signed-in user's token) kept out of the settings
// file: the platform's credential store in the product, memory in tests.
// Entries are named by a key; the secret is text. Implementations never log a
// secret.
//
// Every operation is asynchronous: it returns at once and reports its outcome
// through its handler exactly once, on the GUI thread, either from the event
// loop or, with a store that answers at once, before it returns. Operations
// are carried out one after another in the order they were made, so a read
// made after a write sees what was written. The order holds past a time-out
// too: an operation answered Failed because the store did not answer in time
// may still take effect, but never after an operation made later. A handler whose context object has
// been destroyed is not called (a null context is always called). Nobody
// waits for the store: a caller that needs an answer goes on in its handler.
//
// GUI thread only.
class ICredentialStore
{
public:
    enum class Status
    {
        Ok,       // done; for read, the secret is the entry
        NotFound, // no entry under the key
        Failed,   // the store refused or did not answer
    };
    // The outcome; secret is empty unless a read found its entry.
    using Handler = std::function<void(Status status, const QString& secret)>;

    virtual ~ICredentialStore() = default;

    virtual void read(const QString& key, const QObject* context, Handler handler) = 0;
    virtual void write(const QString& key, const QString& secret, const QObject* context,
                       Handler handler) = 0;
    virtual void remove(const QString& key, const QObject* context, Handler handler) = 0;
};
