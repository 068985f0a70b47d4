#pragma once

#include "ICredentialStore.h"

#include <QHash>

// A credential store in memory, for tests. It answers every operation at once,
// before the call returns. It can be told to refuse writes (as a locked or
// missing platform store does) or reads.
class MemoryCredentialStore : public ICredentialStore
{
public:
    void read(const QString& key, const QObject* context, Handler handler) override;
    void write(const QString& key, const QString& secret, const QObject* context, Handler handler) override;
    void remove(const QString& key, const QObject* context, Handler handler) override;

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
