#pragma once

#include "ICredentialStore.h"

#include <QHash>

// A credential store in memory, for tests. It can be told to refuse writes
// (as a locked or missing platform store does) or reads.
class MemoryCredentialStore : public ICredentialStore
{
public:
    Status read(const QString& key, QString* secret) override;
    Status write(const QString& key, const QString& secret) override;
    Status remove(const QString& key) override;

    void setRefuseWrites(bool refuse) { m_refuseWrites = refuse; }
    void setRefuseReads(bool refuse) { m_refuseReads = refuse; }

    // What the store holds, read without going through the refusal switches.
    bool contains(const QString& key) const { return m_entries.contains(key); }
    QString entry(const QString& key) const { return m_entries.value(key); }

private:
    QHash<QString, QString> m_entries;
    bool m_refuseWrites = false;
    bool m_refuseReads = false;
};
