#pragma once

#include <jack/jack.h>

#include <QString>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

// A small JACK client for the engine's tests: its source ports play a sine
// each (they are the engine's input channels when the client is chosen as a
// device) and its sink ports record what arrives (the engine's output).
// Every frame played and recorded is kept, up to a capacity, in preallocated
// buffers; the process callback only copies. It counts the server's xruns:
// a server without real-time scheduling drops blocks on a loaded machine.
class JackProbe
{
public:
    static constexpr int kCapacity = 1 << 21; // frames per port, about 47 s

    JackProbe(const char* name, int sources, int sinks) : m_sent(sources), m_received(sinks)
    {
        // A client of an earlier test that has just closed may still hold
        // the name for a moment, and a loaded server refuses a client now
        // and then: ask again rather than take another name or give up.
        for (int attempt = 0; attempt < 600 && !m_client; ++attempt) {
            jack_status_t status{};
            m_client = jack_client_open(name, jack_options_t(JackNoStartServer | JackUseExactName), &status);
            if (!m_client)
                std::this_thread::sleep_for(std::chrono::milliseconds(50)); // polls the server
        }
        if (!m_client)
            return;
        m_sampleRate = int(jack_get_sample_rate(m_client));
        for (int i = 0; i < sources; ++i) {
            m_sources.push_back(jack_port_register(m_client,
                                                   QStringLiteral("out_%1").arg(i + 1).toUtf8().constData(),
                                                   JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));
            m_sent[std::size_t(i)].assign(kCapacity, 0.0f);
        }
        for (int i = 0; i < sinks; ++i) {
            m_sinks.push_back(jack_port_register(m_client,
                                                 QStringLiteral("in_%1").arg(i + 1).toUtf8().constData(),
                                                 JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
            m_received[std::size_t(i)].assign(kCapacity, 0.0f);
        }
        jack_set_process_callback(m_client, &JackProbe::process, this);
        jack_set_xrun_callback(m_client, &JackProbe::xrun, this);
        if (jack_activate(m_client) != 0) {
            jack_client_close(m_client);
            m_client = nullptr;
        }
    }
    ~JackProbe() { close(); }
    JackProbe(const JackProbe&) = delete;
    JackProbe& operator=(const JackProbe&) = delete;

    bool isOpen() const { return m_client != nullptr; }
    jack_client_t* client() const { return m_client; }
    int sampleRate() const { return m_sampleRate; }

    void close()
    {
        if (m_client) {
            jack_deactivate(m_client);
            jack_client_close(m_client);
            m_client = nullptr;
        }
    }

    // What source i played and sink i received; frames() of each are valid.
    const std::vector<float>& sent(int i) const { return m_sent[std::size_t(i)]; }
    const std::vector<float>& received(int i) const { return m_received[std::size_t(i)]; }
    int frames() const { return m_frames.load(std::memory_order_acquire); }
    // The xruns the server has reported since this client opened.
    int xruns() const { return m_xruns.load(std::memory_order_acquire); }

    // The tone of source i at frame n.
    static float tone(int i, int n, int sampleRate)
    {
        const double hz = 440.0 * (i + 1) + 3.0;
        return float(0.5 * std::sin(2.0 * M_PI * hz * double(n) / double(sampleRate)));
    }

    // Ports of another client, by kind ("inport" / "outport" for RtAudio's).
    int portsOf(const char* pattern, const char* type = JACK_DEFAULT_AUDIO_TYPE) const
    {
        const char** ports = jack_get_ports(m_client, pattern, type, 0);
        int count = 0;
        while (ports && ports[count])
            ++count;
        jack_free(ports);
        return count;
    }

private:
    static int process(jack_nframes_t frames, void* self)
    {
        auto* probe = static_cast<JackProbe*>(self);
        const int start = probe->m_frames.load(std::memory_order_relaxed);
        const int n = std::min(int(frames), kCapacity - start);
        for (std::size_t i = 0; i < probe->m_sources.size(); ++i) {
            auto* out = static_cast<float*>(jack_port_get_buffer(probe->m_sources[i], frames));
            for (jack_nframes_t f = 0; f < frames; ++f)
                out[f] = tone(int(i), start + int(f), probe->m_sampleRate);
            if (n > 0)
                std::copy_n(out, n, probe->m_sent[i].data() + start);
        }
        for (std::size_t i = 0; i < probe->m_sinks.size(); ++i) {
            auto* in = static_cast<const float*>(jack_port_get_buffer(probe->m_sinks[i], frames));
            if (n > 0)
                std::copy_n(in, n, probe->m_received[i].data() + start);
        }
        if (n > 0)
            probe->m_frames.store(start + n, std::memory_order_release);
        return 0;
    }

    static int xrun(void* self)
    {
        static_cast<JackProbe*>(self)->m_xruns.fetch_add(1, std::memory_order_acq_rel);
        return 0;
    }

    jack_client_t* m_client = nullptr;
    int m_sampleRate = 0;
    std::vector<jack_port_t*> m_sources;
    std::vector<jack_port_t*> m_sinks;
    std::vector<std::vector<float>> m_sent;
    std::vector<std::vector<float>> m_received;
    std::atomic<int> m_frames{0};
    std::atomic<int> m_xruns{0};
};

// Where each block of `part` (the blocks of `frames` from `from` on) occurs
// in `whole` at a block boundary, sample for sample within tolerance; -1 for
// a block found nowhere. Both sides record whole JACK periods, so their
// blocks line up.
inline std::vector<int> blockPositions(const std::vector<float>& part, int from, int frames,
                                       const std::vector<float>& whole, int wholeFrames, int block,
                                       float tolerance = 1e-6f)
{
    std::vector<int> positions;
    for (int start = from; start + block <= frames; start += block) {
        int found = -1;
        for (int at = 0; at + block <= wholeFrames && found < 0; at += block) {
            int i = 0;
            while (i < block &&
                   std::fabs(whole[std::size_t(at + i)] - part[std::size_t(start + i)]) <= tolerance)
                ++i;
            if (i == block)
                found = at;
        }
        positions.push_back(found);
    }
    return positions;
}

// How blocks found by blockPositions() line up: how many were found, and
// whether those found keep their order and spacing apart from `breaks`
// places where the gap between neighbours differs (a dropped block on
// either side shifts all later ones; a period the reader missed hands it
// the same block again).
struct BlockMatch
{
    int found = 0;
    int missing = 0;
    int breaks = 0;
    bool ordered = true;
};

inline BlockMatch matchOf(const std::vector<int>& positions, int block)
{
    BlockMatch match;
    int previous = -1;
    int previousIndex = -1;
    for (int i = 0; i < int(positions.size()); ++i) {
        const int at = positions[std::size_t(i)];
        if (at < 0) {
            ++match.missing;
            continue;
        }
        ++match.found;
        if (previous >= 0) {
            if (at < previous)
                match.ordered = false;
            else if (at - previous != (i - previousIndex) * block)
                ++match.breaks;
        }
        previous = at;
        previousIndex = i;
    }
    return match;
}
