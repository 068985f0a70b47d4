#pragma once

// A platform credential store played by the test: the jobs a
// KeychainCredentialStore starts wait here until the test ends them, in any
// order, as a store does whose jobs answer late. Ending a job carries it out
// on the entries the store holds, then answers.

#include "KeychainCredentialStore.h"

#include <QHash>

#include <deque>

class ScriptedKeychain
{
public:
    using Job = KeychainCredentialStore::Job;
    using Kind = KeychainCredentialStore::Kind;
    using Status = ICredentialStore::Status;

    KeychainCredentialStore::JobRunner runner()
    {
        return [this](const Job& job, KeychainCredentialStore::JobDone done) {
            m_running.push_back({job, std::move(done)});
            ++started;
            mostAtOnce = qMax(mostAtOnce, int(m_running.size()));
        };
    }

    int running() const { return int(m_running.size()); }
    // Ends the job started first, or the one started last.
    void endOldest() { end(true); }
    void endNewest() { end(false); }

    QHash<QString, QString> entries;
    int started = 0;
    int mostAtOnce = 0;

private:
    struct Running
    {
        Job job;
        KeychainCredentialStore::JobDone done;
    };

    void end(bool oldest)
    {
        if (m_running.empty())
            return;
        Running job = oldest ? std::move(m_running.front()) : std::move(m_running.back());
        if (oldest)
            m_running.pop_front();
        else
            m_running.pop_back();
        Status status = Status::Ok;
        QString secret;
        switch (job.job.kind) {
        case Kind::Read:
            status = entries.contains(job.job.key) ? Status::Ok : Status::NotFound;
            secret = entries.value(job.job.key);
            break;
        case Kind::Write:
            entries.insert(job.job.key, job.job.secret);
            break;
        case Kind::Remove:
            status = entries.remove(job.job.key) > 0 ? Status::Ok : Status::NotFound;
            break;
        }
        job.done(status, secret, QString());
    }

    std::deque<Running> m_running;
};
