#include "MemoryCredentialStore.h"

ICredentialStore::Status MemoryCredentialStore::read(const QString& key, QString* secret)
{
    if (m_refuseReads)
        return Status::Failed;
    const auto it = m_entries.constFind(key);
    if (it == m_entries.cend())
        return Status::NotFound;
    if (secret)
        *secret = *it;
    return Status::Ok;
}

ICredentialStore::Status MemoryCredentialStore::write(const QString& key, const QString& secret)
{
    if (m_refuseWrites)
        return Status::Failed;
    m_entries.insert(key, secret);
    return Status::Ok;
}

ICredentialStore::Status MemoryCredentialStore::remove(const QString& key)
{
    if (m_refuseWrites)
        return Status::Failed;
    return m_entries.remove(key) > 0 ? Status::Ok : Status::NotFound;
}
