/*
 * Keeps secrets in a hash and calls the handler directly from each operation, with two switches
 * that make operations fail before the hash is touched.
 */
#include "MemoryCredentialStore.h"

// The context is alive throughout: every answer is given before the call returns.

namespace {

void answer(const ICredentialStore::Handler& handler, ICredentialStore::Status status,
            const QString& secret = QString())
{
    if (handler)
        handler(status, secret);
}

} // namespace

void MemoryCredentialStore::read(const QString& key, const QObject*, Handler handler)
{
    if (m_refuseReads)
        return answer(handler, Status::Failed);
    const auto it = m_entries.constFind(key);
    if (it == m_entries.cend())
        return answer(handler, Status::NotFound);
    answer(handler, Status::Ok, *it);
}

void MemoryCredentialStore::write(const QString& key, const QString& secret, const QObject*, Handler handler)
{
    if (m_refuseWrites)
        return answer(handler, Status::Failed);
    m_entries.insert(key, secret);
    answer(handler, Status::Ok);
}

void MemoryCredentialStore::remove(const QString& key, const QObject*, Handler handler)
{
    // Removals obey the same switch as writes, so a refused one leaves the entry in place.
    if (m_refuseWrites)
        return answer(handler, Status::Failed);
    // The hash returns how many entries it removed: 1 gives Ok, 0 gives NotFound.
    answer(handler, m_entries.remove(key) > 0 ? Status::Ok : Status::NotFound);
}
