#pragma once

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <memory>

// The MIDI system under the MIDI manager: it lists the ports and makes the
// port objects of the devices. RtMidiBackend is the real one; tests give the
// manager a fake.
//
// Every call returns its failure as a result and a message; nothing throws.

// When a message arrived, as the back end stamped it: seconds on a timeline
// of the port's own (the system's event times where it has them, such as
// CoreMIDI's packet times), not when a thread got round to handing it on.
// Times of one timeline can be subtracted; every opening of a port starts a
// new timeline, process-wide unique. Timeline 0: the back end gave no time.
struct MidiMessageTime
{
    std::uint64_t timeline = 0;
    double seconds = 0.0;
};

// One input port object. Messages arrive on the back end's own thread
// (RtMidi's, JACK's process thread) through the callback.
class IMidiInputPort
{
public:
    using Callback = void (*)(const std::uint8_t* bytes, std::size_t size, MidiMessageTime time, void* user);

    virtual ~IMidiInputPort() = default;

    // Set once, before the port is opened.
    virtual void setCallback(Callback callback, void* user) = 0;
    // Opens the system's port named portName; localName names our end of it.
    virtual bool open(const QString& portName, const QString& localName, QString* error) = 0;
    // Opens a port of our own that other clients see under name.
    virtual bool openVirtual(const QString& name, QString* error) = 0;
    // Closing may wait until the back end's input thread has left the callback.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
};

// One output port object.
class IMidiOutputPort
{
public:
    virtual ~IMidiOutputPort() = default;

    virtual bool open(const QString& portName, const QString& localName, QString* error) = 0;
    virtual bool openVirtual(const QString& name, QString* error) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Sends one complete message; an error is dropped.
    virtual void send(const std::uint8_t* bytes, std::size_t size) = 0;
};

class IMidiBackend
{
public:
    virtual ~IMidiBackend() = default;

    // GUI thread. The names of the ports the system has now, in port order;
    // a port whose name cannot be read is left out.
    virtual QStringList inputPortNames() = 0;
    virtual QStringList outputPortNames() = 0;

    // GUI thread. A new, closed port object, or none when the back end cannot
    // make one (the device then stays without a port).
    virtual std::unique_ptr<IMidiInputPort> createInputPort() = 0;
    virtual std::unique_ptr<IMidiOutputPort> createOutputPort() = 0;
};
