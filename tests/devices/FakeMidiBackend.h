#pragma once

// A MIDI back end in memory: the test sets the port lists, sees which ports
// are open and what was sent, and delivers input to open input ports.

#include "IMidiBackend.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

struct FakeMidiSystem
{
    QStringList inputs;         // the system's input ports
    QStringList outputs;        // the system's output ports
    QSet<QString> refused;      // ports that exist but cannot be opened
    bool noPortObjects = false; // the back end cannot make port objects
    int listings = 0;

    struct Input
    {
        QString port; // the port it is open on (a virtual port: "virtual:<name>")
        IMidiInputPort::Callback callback = nullptr;
        void* user = nullptr;
        bool open = false;
        std::uint64_t timeline = 0; // a new one for every opening
    };
    std::uint64_t timelines = 0;
    // Guards inputPorts. deliver() holds it while a callback runs, and
    // closing or destroying a port waits for it: the way a real back end
    // waits for its input thread to leave the callback.
    std::recursive_mutex inputMutex;
    std::vector<Input*> inputPorts;

    std::mutex sentMutex;
    QMap<QString, QList<QList<quint8>>> sent; // by port (or "virtual:<name>")
    QMap<QString, int> opened;                // how often each port was opened

    QList<QList<quint8>> sentTo(const QString& port)
    {
        std::lock_guard<std::mutex> lock(sentMutex);
        return sent.value(port);
    }

    // Delivers one message to every input port open on port; returns how many
    // took it. With seconds, the message carries that time on the timeline of
    // the port's opening (as a back end stamps it); without, no time.
    int deliver(const QString& port, const QList<quint8>& bytes, double seconds = -1.0)
    {
        int taken = 0;
        const std::vector<std::uint8_t> message(bytes.cbegin(), bytes.cend());
        std::lock_guard<std::recursive_mutex> lock(inputMutex);
        for (Input* input : inputPorts)
            if (input->open && input->port == port && input->callback) {
                const MidiMessageTime time =
                    seconds >= 0.0 ? MidiMessageTime{input->timeline, seconds} : MidiMessageTime();
                input->callback(message.data(), message.size(), time, input->user);
                ++taken;
            }
        return taken;
    }

    bool isOpen(const QString& port)
    {
        std::lock_guard<std::recursive_mutex> lock(inputMutex);
        for (Input* input : inputPorts)
            if (input->open && input->port == port)
                return true;
        return false;
    }
};

class FakeMidiInputPort : public IMidiInputPort
{
public:
    explicit FakeMidiInputPort(FakeMidiSystem* system) : m_system(system)
    {
        std::lock_guard<std::recursive_mutex> lock(system->inputMutex);
        system->inputPorts.push_back(&m_state);
    }
    ~FakeMidiInputPort() override
    {
        std::lock_guard<std::recursive_mutex> lock(m_system->inputMutex);
        auto& ports = m_system->inputPorts;
        ports.erase(std::remove(ports.begin(), ports.end(), &m_state), ports.end());
    }
    void setCallback(Callback callback, void* user) override
    {
        std::lock_guard<std::recursive_mutex> lock(m_system->inputMutex);
        m_state.callback = callback;
        m_state.user = user;
    }
    bool open(const QString& portName, const QString&, QString* error) override
    {
        if (!m_system->inputs.contains(portName) || m_system->refused.contains(portName)) {
            *error = QStringLiteral("refused");
            return false;
        }
        std::lock_guard<std::recursive_mutex> lock(m_system->inputMutex);
        m_state.port = portName;
        m_state.open = true;
        m_state.timeline = ++m_system->timelines;
        m_system->opened[portName] += 1;
        return true;
    }
    bool openVirtual(const QString& name, QString*) override
    {
        std::lock_guard<std::recursive_mutex> lock(m_system->inputMutex);
        m_state.port = QStringLiteral("virtual:") + name;
        m_state.open = true;
        m_state.timeline = ++m_system->timelines;
        return true;
    }
    void close() override
    {
        std::lock_guard<std::recursive_mutex> lock(m_system->inputMutex);
        m_state.open = false;
    }
    bool isOpen() const override
    {
        std::lock_guard<std::recursive_mutex> lock(m_system->inputMutex);
        return m_state.open;
    }

private:
    FakeMidiSystem* m_system;
    FakeMidiSystem::Input m_state;
};

class FakeMidiOutputPort : public IMidiOutputPort
{
public:
    explicit FakeMidiOutputPort(FakeMidiSystem* system) : m_system(system) {}
    bool open(const QString& portName, const QString&, QString* error) override
    {
        if (!m_system->outputs.contains(portName) || m_system->refused.contains(portName)) {
            *error = QStringLiteral("refused");
            return false;
        }
        m_port = portName;
        m_open = true;
        m_system->opened[portName] += 1;
        return true;
    }
    bool openVirtual(const QString& name, QString*) override
    {
        m_port = QStringLiteral("virtual:") + name;
        m_open = true;
        return true;
    }
    void close() override { m_open = false; }
    bool isOpen() const override { return m_open; }
    void send(const std::uint8_t* bytes, std::size_t size) override
    {
        if (!m_open)
            return;
        std::lock_guard<std::mutex> lock(m_system->sentMutex);
        m_system->sent[m_port].append(QList<quint8>(bytes, bytes + size));
    }

private:
    FakeMidiSystem* m_system;
    QString m_port;
    bool m_open = false;
};

class FakeMidiBackend : public IMidiBackend
{
public:
    explicit FakeMidiBackend(FakeMidiSystem* system) : m_system(system) {}
    QStringList inputPortNames() override
    {
        ++m_system->listings;
        return m_system->inputs;
    }
    QStringList outputPortNames() override { return m_system->outputs; }
    std::unique_ptr<IMidiInputPort> createInputPort() override
    {
        if (m_system->noPortObjects)
            return nullptr;
        return std::make_unique<FakeMidiInputPort>(m_system);
    }
    std::unique_ptr<IMidiOutputPort> createOutputPort() override
    {
        if (m_system->noPortObjects)
            return nullptr;
        return std::make_unique<FakeMidiOutputPort>(m_system);
    }

private:
    FakeMidiSystem* m_system;
};
