#pragma once

#include "IMidiBackend.h"

#include <rtmidi/RtMidi.h>

#include <memory>
#include <optional>

// The MIDI back end on RtMidi.
//
// RtMidi's default API is tried first; where it cannot start (no ALSA
// sequencer on a machine without sound hardware) every other compiled API
// is tried in turn (JACK). Where none starts, the back end has no API: it
// lists no ports and makes no port objects, and says so once per process.
//
// Every RtMidi call that can throw is caught here; RtMidi prints its own
// error text as well.
class RtMidiBackend : public IMidiBackend
{
public:
    // The client names of the port objects and of the scanners.
    static const char* const kInputClientName;
    static const char* const kOutputClientName;
    // The input queue limit of every RtMidiIn.
    static constexpr unsigned int kInputQueueLimit = 100;

    // The API is chosen at the first use, so a manager that never lists or
    // opens a port never starts a MIDI client.
    RtMidiBackend();
    // A back end on one API (none: no API at all).
    explicit RtMidiBackend(std::optional<RtMidi::Api> api);
    ~RtMidiBackend() override;

    // The API that works here, or none.
    static std::optional<RtMidi::Api> usableApi();

    std::optional<RtMidi::Api> api();

    QStringList inputPortNames() override;
    QStringList outputPortNames() override;
    std::unique_ptr<IMidiInputPort> createInputPort() override;
    std::unique_ptr<IMidiOutputPort> createOutputPort() override;

private:
    bool m_resolved = false;
    std::optional<RtMidi::Api> m_api;
    // Made by the first listing and kept (a failed creation is tried again
    // at the next listing).
    std::unique_ptr<RtMidiIn> m_inputScanner;
    std::unique_ptr<RtMidiOut> m_outputScanner;
};
