// Another MIDI client for the JACK tests, on RtMidi's JACK API:
//   midi_peer list                  ports, as "in: NAME" and "out: NAME"
//   midi_peer send PORT HEX...      one message to the input port whose name contains PORT;
//                                   prints "sent" once it went out on the connection
//   midi_peer clock PORT PERIODS    timing clocks (0xF8) to that port, one every PERIODS
//                                   periods of the server; prints "tempo BPM PERIOD_MS"
//                                   once it ticks
//   midi_peer receive PORT          prints "ready", then "MS HEX..." per message from PORT
// Ports that are not there yet are waited for up to five seconds. Every mode
// but list stays until its standard input ends: JACK hands messages over once
// per cycle, so a sender that quit at once could take its last messages with
// it, and a receiver listens until the test has what it waits for.
//
// The clock is a plain JACK client: it writes each tick at the first frame
// of a period in its process callback, so the ticks are exactly as far apart
// as the frames say, however late the machine wakes any thread.
//
// The sender is a plain JACK client too. A connection that jack_connect()
// has made takes effect at the start of a later cycle of the server: a
// message written in a cycle before that goes nowhere, and on a loaded
// machine the cycle that follows the call is often still the old one. So
// the sender writes its message in the first cycle whose graph has the
// connection, as its process callback sees it.

#include <jack/jack.h>
#include <jack/midiport.h>
#include <rtmidi/RtMidi.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int findPort(RtMidi& client, const std::string& part)
{
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    do {
        const unsigned int count = client.getPortCount();
        for (unsigned int i = 0; i < count; ++i)
            if (client.getPortName(i).find(part) != std::string::npos)
                return static_cast<int>(i);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (Clock::now() < deadline);
    return -1;
}

// Returns when standard input ends.
void untilInputEnds()
{
    std::string line;
    while (std::getline(std::cin, line)) {
    }
}

// A tick at the start of every `periods`-th period from the first one after
// `ticking` is set. A tick whose period the client missed (an xrun) goes at
// the start of the next one, so none is lost.
struct TickClock
{
    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    jack_nframes_t every = 0; // frames from one tick to the next
    std::atomic<bool> ticking{false};
    bool started = false;
    jack_nframes_t next = 0; // the frame of the next tick

    static int process(jack_nframes_t frames, void* self)
    {
        auto* clock = static_cast<TickClock*>(self);
        void* buffer = jack_port_get_buffer(clock->port, frames);
        jack_midi_clear_buffer(buffer);
        if (!clock->ticking.load(std::memory_order_acquire))
            return 0;
        const jack_nframes_t start = jack_last_frame_time(clock->client);
        if (!clock->started) {
            clock->started = true;
            clock->next = start;
        }
        const unsigned char tick = 0xF8;
        for (;;) {
            // Frame counts wrap: how far ahead the next tick is, signed.
            const auto ahead = std::int32_t(clock->next - start);
            if (ahead >= std::int32_t(frames))
                break;
            jack_midi_event_write(buffer, ahead > 0 ? jack_nframes_t(ahead) : 0, &tick, 1);
            clock->next += clock->every;
        }
        return 0;
    }
};

// A plain JACK client. A loaded server refuses a client now and then: it
// asks again for a while.
jack_client_t* openClient(const char* name)
{
    jack_client_t* client = nullptr;
    const auto refused = Clock::now() + std::chrono::seconds(30);
    while (!client && Clock::now() < refused) {
        jack_status_t status{};
        client = jack_client_open(name, JackNoStartServer, &status);
        if (!client)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!client)
        std::cerr << "the JACK server refused the client " << name << "\n";
    return client;
}

// Connects `port` of `client` to the MIDI input port whose name contains
// `part`, waiting up to five seconds for that port.
bool connectToInput(jack_client_t* client, jack_port_t* port, const std::string& part)
{
    std::string target;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (target.empty() && Clock::now() < deadline) {
        const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);
        for (int i = 0; ports && ports[i] && target.empty(); ++i)
            if (std::string(ports[i]).find(part) != std::string::npos)
                target = ports[i];
        jack_free(ports);
        if (target.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (target.empty()) {
        std::cerr << "no MIDI input port named like \"" << part << "\"\n";
        return false;
    }
    if (jack_connect(client, jack_port_name(port), target.c_str()) != 0) {
        std::cerr << "the JACK server did not connect to " << target << "\n";
        return false;
    }
    return true;
}

// One message, written in the first cycle in which the port is connected.
struct Sender
{
    jack_port_t* port = nullptr;
    std::vector<unsigned char> message;
    std::atomic<bool> armed{false};
    std::atomic<bool> sent{false};

    static int process(jack_nframes_t frames, void* self)
    {
        auto* sender = static_cast<Sender*>(self);
        void* buffer = jack_port_get_buffer(sender->port, frames);
        jack_midi_clear_buffer(buffer);
        if (!sender->armed.load(std::memory_order_acquire) || sender->sent.load(std::memory_order_relaxed))
            return 0;
        if (jack_port_connected(sender->port) == 0)
            return 0; // the connection is not in this cycle's graph yet
        if (jack_midi_event_write(buffer, 0, sender->message.data(), sender->message.size()) == 0)
            sender->sent.store(true, std::memory_order_release);
        return 0;
    }
};

int runSend(const std::string& part, std::vector<unsigned char> message)
{
    Sender sender;
    sender.message = std::move(message);
    jack_client_t* client = openClient("zelm-peer");
    if (!client)
        return 3;
    sender.port = jack_port_register(client, "peer out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(client, &Sender::process, &sender);
    if (!sender.port || jack_activate(client) != 0 || !connectToInput(client, sender.port, part))
        return 3;
    sender.armed.store(true, std::memory_order_release);
    // Cycles come every few milliseconds; a loaded machine may hold them up
    // for a while.
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!sender.sent.load(std::memory_order_acquire) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!sender.sent.load(std::memory_order_acquire)) {
        std::cerr << "no cycle of the server wrote the message\n";
        return 3;
    }
    std::cout << "sent" << std::endl;
    untilInputEnds();
    jack_deactivate(client);
    jack_client_close(client);
    return 0;
}

int runClock(const std::string& part, int periods)
{
    TickClock clock;
    clock.client = openClient("zelm-clock");
    if (!clock.client || periods <= 0)
        return 3;
    clock.port = jack_port_register(clock.client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    clock.every = jack_nframes_t(periods) * jack_get_buffer_size(clock.client);
    jack_set_process_callback(clock.client, &TickClock::process, &clock);
    if (!clock.port || jack_activate(clock.client) != 0 || !connectToInput(clock.client, clock.port, part))
        return 3;
    clock.ticking.store(true, std::memory_order_release);
    const double rate = jack_get_sample_rate(clock.client);
    std::cout << "tempo " << 60.0 * rate / (24.0 * clock.every) << " "
              << 1000.0 * jack_get_buffer_size(clock.client) / rate << std::endl;
    untilInputEnds();
    jack_deactivate(clock.client);
    jack_client_close(clock.client);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const std::string mode = argv[1];
    try {
        if (mode == "list") {
            RtMidiIn in(RtMidi::UNIX_JACK, "zelm-peer");
            RtMidiOut out(RtMidi::UNIX_JACK, "zelm-peer");
            for (unsigned int i = 0; i < in.getPortCount(); ++i)
                std::cout << "in: " << in.getPortName(i) << "\n";
            for (unsigned int i = 0; i < out.getPortCount(); ++i)
                std::cout << "out: " << out.getPortName(i) << "\n";
            return 0;
        }
        if (mode == "clock" && argc >= 4)
            return runClock(argv[2], std::atoi(argv[3]));
        if (mode == "send" && argc >= 4) {
            std::vector<unsigned char> message;
            for (int i = 3; i < argc; ++i)
                message.push_back(static_cast<unsigned char>(std::strtoul(argv[i], nullptr, 16)));
            return runSend(argv[2], std::move(message));
        }
        if (mode == "receive" && argc >= 3) {
            RtMidiIn in(RtMidi::UNIX_JACK, "zelm-peer");
            in.ignoreTypes(false, false, false);
            const int port = findPort(in, argv[2]);
            if (port < 0)
                return 3;
            in.openPort(static_cast<unsigned int>(port), "peer in"); // connected when it returns
            std::cout << "ready" << std::endl;
            std::atomic<bool> ended{false};
            std::thread input([&ended] {
                untilInputEnds();
                ended.store(true);
            });
            std::vector<unsigned char> message;
            double seconds = 0.0; // from RtMidi's time stamps: the gaps between messages
            bool first = true;
            for (;;) {
                const double delta = in.getMessage(&message);
                if (message.empty()) {
                    if (ended.load())
                        break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(1)); // RtMidi's queue is polled
                    continue;
                }
                if (!first)
                    seconds += delta;
                first = false;
                std::cout << static_cast<long>(seconds * 1000.0 + 0.5);
                for (unsigned char byte : message) {
                    char hex[4];
                    std::snprintf(hex, sizeof hex, " %02x", byte);
                    std::cout << hex;
                }
                std::cout << std::endl;
            }
            input.join();
            return 0;
        }
    } catch (const RtMidiError& error) {
        std::cerr << error.getMessage() << "\n";
        return 1;
    }
    return 2;
}
