/*
 * Lists MIDI ports and opens them through RtMidi, turning its exceptions into empty lists, null
 * pointers or error text. The API is settled once by api(), and everything made afterwards uses
 * it. Listing goes through two long-lived scanner clients, while each port object owns a client of
 * its own and leaves opening and closing to PortOpening. Incoming messages arrive on RtMidi's
 * thread in RtMidiInputPort::receive, which adds a running time and passes them to the callback
 * set by the owner.
 */
#include "RtMidiBackend.h"
#include "ProcessThreadCancel.h"

#include <QDebug>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

const char* const RtMidiBackend::kInputClientName = "RtMidi Input Client";
const char* const RtMidiBackend::kOutputClientName = "RtMidi Output Client";

namespace {

QString errorText(const std::exception& error)
{
    return QString::fromUtf8(error.what());
}

// Unreadable ports are left out, so a position in this list need not match RtMidi's port number.
// Opening therefore goes by name and looks the number up again.
QStringList portNames(RtMidi& client)
{
    QStringList names;
    unsigned int count = 0;
    try {
        count = client.getPortCount();
    } catch (const std::exception&) {
        return names;
    }
    for (unsigned int i = 0; i < count; ++i) {
        // Caught per port, so one that vanishes during the scan does not cost the rest of the
        // list.
        try {
            const std::string name = client.getPortName(i);
            if (!name.empty()) // RtMidi answers an empty name for a port it cannot read
                names.append(QString::fromStdString(name));
        } catch (const std::exception&) {
        }
    }
    return names;
}

// The index of the port named name in client's list, or -1.
int indexOfPort(RtMidi& client, const QString& name)
{
    unsigned int count = 0;
    try {
        count = client.getPortCount();
    } catch (const std::exception&) {
        return -1;
    }
    // Where several ports share a name, the one with the lowest number wins.
    for (unsigned int i = 0; i < count; ++i) {
        try {
            if (QString::fromStdString(client.getPortName(i)) == name)
                return static_cast<int>(i);
        } catch (const std::exception&) {
        }
    }
    return -1;
}

// Opening and closing a port, the same for both directions (RtMidi is the
// base of both clients). Every call that can throw is caught.
class PortOpening
{
public:
    // Keeps a reference and a bare pointer, so the client and the direction text must outlive this
    // object; the owners below pass their own client and a literal.
    PortOpening(RtMidi& client, const char* direction) : m_client(client), m_direction(direction) {}

    bool open(const QString& portName, const QString& localName, QString* error)
    {
        const int index = indexOfPort(m_client, portName);
        if (index < 0) {
            if (error)
                *error = QStringLiteral("no %1 port named \"%2\"").arg(QLatin1String(m_direction), portName);
            return false;
        }
        try {
            // The port list can change after the lookup, so a number that was valid a moment ago
            // may still fail here.
            m_client.openPort(static_cast<unsigned int>(index), localName.toStdString());
        } catch (const std::exception& e) {
            if (error)
                *error = errorText(e);
            return false;
        }
        // RtMidi reports some failures as mere warnings without throwing, so the client is asked
        // whether it is connected. In that case false is returned with error untouched.
        return isOpen();
    }

    bool openVirtual(const QString& name, QString* error)
    {
        try {
            m_client.openVirtualPort(name.toStdString());
        } catch (const std::exception& e) {
            if (error)
                *error = errorText(e);
            return false;
        }
        m_virtualOpen = true;
        return true;
    }

    void close()
    {
        // Cleared before the call that may throw, so a virtual port no longer counts as open even
        // if closing fails.
        m_virtualOpen = false;
        try {
            m_client.closePort();
        } catch (const std::exception&) {
        }
    }

    // RtMidi counts only connections to other ports as open.
    bool isOpen() const { return m_virtualOpen || m_client.isPortOpen(); }

private:
    RtMidi& m_client;
    const char* m_direction;
    bool m_virtualOpen = false;
};

// Registers its own address with RtMidi as the user pointer, so the object must stay in place for
// as long as its client can deliver messages.
class RtMidiInputPort : public IMidiInputPort
{
public:
    explicit RtMidiInputPort(std::unique_ptr<RtMidiIn> client) : m_client(std::move(client))
    {
        try {
            // SysEx, timing clock and active sensing all reach the callback.
            m_client->ignoreTypes(false, false, false);
        } catch (const std::exception&) {
        }
    }

    // Closes while all members still exist. The client is declared first and so destroyed last;
    // without this its port would still be open after the fields receive() uses were gone.
    ~RtMidiInputPort() override { close(); }

    void setCallback(Callback callback, void* user) override
    {
        // Both fields are stored before RtMidi learns of receive(), which may run on its thread at
        // once. They are not atomic, so set the callback before opening the port.
        m_callback = callback;
        m_user = user;
        try {
            m_client->setCallback(&RtMidiInputPort::receive, this);
        } catch (const std::exception&) {
        }
    }

    bool open(const QString& portName, const QString& localName, QString* error) override
    {
        // The new number is stored before the port opens, so the first message already finds it. A
        // failed opening uses up a number too.
        m_timeline.store(nextTimeline(), std::memory_order_release);
        return m_opening.open(portName, localName, error);
    }
    bool openVirtual(const QString& name, QString* error) override
    {
        m_timeline.store(nextTimeline(), std::memory_order_release);
        return m_opening.openVirtual(name, error);
    }
    void close() override { m_opening.close(); }
    bool isOpen() const override { return m_opening.isOpen(); }

private:
    static std::uint64_t nextTimeline()
    {
        // One counter serves all input ports, so no two openings share a number. The first opening
        // gets 1, which leaves 0 for a port that was never opened.
        static std::atomic<std::uint64_t> last{0};
        return last.fetch_add(1, std::memory_order_relaxed) + 1;
    }

    // RtMidi's thread. RtMidi stamps each message with the seconds since the
    // one before on this port (CoreMIDI: from the packets' own times); their
    // sum is the message's time on the port's timeline, which starts at the
    // first message after an opening.
    static void receive(double delta, std::vector<unsigned char>* message, void* user)
    {
        auto* self = static_cast<RtMidiInputPort*>(user);
        // Taken before any work, since the callback may lead into noexcept code that a cancel must
        // not unwind.
        const int cancelState = ProcessThreadCancel::hold();
        const std::uint64_t timeline = self->m_timeline.load(std::memory_order_acquire);
        // The first message of an opening starts at 0 and its delta is ignored, as that gap
        // belongs to no earlier message of this timeline. Deltas of 5.0, 0.25 and 0.5 give the
        // times 0, 0.25 and 0.75. A negative or non-finite delta adds nothing, so time does not
        // run backwards.
        if (timeline != self->m_secondsTimeline) {
            self->m_secondsTimeline = timeline;
            self->m_seconds = 0.0;
        } else if (std::isfinite(delta) && delta > 0.0) {
            self->m_seconds += delta;
        }
        // The time has been added by now even if nothing is delivered, so later messages keep
        // their right distance.
        if (message && self->m_callback)
            self->m_callback(message->data(), message->size(), MidiMessageTime{timeline, self->m_seconds},
                             self->m_user);
        ProcessThreadCancel::release(cancelState);
    }

    // Must stay declared before m_opening, whose initializer dereferences it.
    std::unique_ptr<RtMidiIn> m_client;
    PortOpening m_opening{*m_client, "input"};
    Callback m_callback = nullptr;
    void* m_user = nullptr;
    // Set by each opening (GUI thread); the rest belongs to RtMidi's thread.
    std::atomic<std::uint64_t> m_timeline{0};
    std::uint64_t m_secondsTimeline = 0;
    double m_seconds = 0.0;
};

class RtMidiOutputPort : public IMidiOutputPort
{
public:
    explicit RtMidiOutputPort(std::unique_ptr<RtMidiOut> client) : m_client(std::move(client)) {}
    ~RtMidiOutputPort() override { close(); }

    bool open(const QString& portName, const QString& localName, QString* error) override
    {
        return m_opening.open(portName, localName, error);
    }
    bool openVirtual(const QString& name, QString* error) override
    {
        return m_opening.openVirtual(name, error);
    }
    void close() override { m_opening.close(); }
    bool isOpen() const override { return m_opening.isOpen(); }

    // A failed send is swallowed, so the caller cannot tell it from a successful one.
    void send(const std::uint8_t* bytes, std::size_t size) override
    {
        if (size == 0)
            return;
        try {
            m_client->sendMessage(bytes, size);
        } catch (const std::exception&) {
        }
    }

private:
    std::unique_ptr<RtMidiOut> m_client;
    PortOpening m_opening{*m_client, "output"};
};

// RtMidi's constructor throws when the API cannot start; callers see that as null.
std::unique_ptr<RtMidiIn> makeInput(RtMidi::Api api)
{
    try {
        return std::make_unique<RtMidiIn>(api, RtMidiBackend::kInputClientName,
                                          RtMidiBackend::kInputQueueLimit);
    } catch (const std::exception&) {
        return nullptr;
    }
}

std::unique_ptr<RtMidiOut> makeOutput(RtMidi::Api api)
{
    try {
        return std::make_unique<RtMidiOut>(api, RtMidiBackend::kOutputClientName);
    } catch (const std::exception&) {
        return nullptr;
    }
}

} // namespace

RtMidiBackend::RtMidiBackend() = default;

// Counts as resolved even when api is empty, so no search is ever made for this object.
RtMidiBackend::RtMidiBackend(std::optional<RtMidi::Api> api) : m_resolved(true), m_api(api) {}

std::optional<RtMidi::Api> RtMidiBackend::api()
{
    // A separate flag is needed because an empty m_api is also a valid result: a search that found
    // nothing is remembered and not repeated.
    if (!m_resolved) {
        m_api = usableApi();
        m_resolved = true;
    }
    return m_api;
}

RtMidiBackend::~RtMidiBackend() = default;

// As RtMidi's own default: the first compiled API that has ports, else the
// first one that starts at all; but an API that throws is passed over
// instead of failing the whole choice.
std::optional<RtMidi::Api> RtMidiBackend::usableApi()
{
    QStringList failures;
    std::optional<RtMidi::Api> firstWorking;
    std::vector<RtMidi::Api> apis;
    RtMidi::getCompiledApi(apis);
    for (RtMidi::Api api : apis) {
        try {
            // The probe lives for one round of the loop, so its client is gone before the next API
            // is tried. Only input ports are counted: if the first API starts with none and the
            // second has two, the second is chosen.
            RtMidiIn probe(api, kInputClientName, kInputQueueLimit);
            if (probe.getPortCount() > 0)
                return api;
            if (!firstWorking)
                firstWorking = api;
        } catch (const std::exception& e) {
            failures.append(
                QStringLiteral("%1: %2").arg(QString::fromStdString(RtMidi::getApiName(api)), errorText(e)));
        }
    }
    if (firstWorking)
        return firstWorking;

    static std::atomic<bool> logged{false};
    // exchange lets just one caller see false, so two threads arriving together still print a
    // single warning.
    if (!logged.exchange(true))
        qWarning().noquote() << "MIDI: no back end could start; no MIDI ports are listed."
                             << failures.join(QStringLiteral("; "));
    return std::nullopt;
}

QStringList RtMidiBackend::inputPortNames()
{
    if (!api())
        return {};
    // The scanner never opens a port, so listing does not touch the clients of open ports.
    if (!m_inputScanner)
        m_inputScanner = makeInput(*m_api);
    return m_inputScanner ? portNames(*m_inputScanner) : QStringList();
}

QStringList RtMidiBackend::outputPortNames()
{
    if (!api())
        return {};
    if (!m_outputScanner)
        m_outputScanner = makeOutput(*m_api);
    return m_outputScanner ? portNames(*m_outputScanner) : QStringList();
}

std::unique_ptr<IMidiInputPort> RtMidiBackend::createInputPort()
{
    if (!api())
        return nullptr;
    // Checked before the port object is built, because its constructor and m_opening dereference
    // the client.
    auto client = makeInput(*m_api);
    if (!client)
        return nullptr;
    return std::make_unique<RtMidiInputPort>(std::move(client));
}

std::unique_ptr<IMidiOutputPort> RtMidiBackend::createOutputPort()
{
    if (!api())
        return nullptr;
    // Each port gets a new client, so closing or destroying one leaves the others running.
    auto client = makeOutput(*m_api);
    if (!client)
        return nullptr;
    return std::make_unique<RtMidiOutputPort>(std::move(client));
}
