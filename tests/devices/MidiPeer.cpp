// Another MIDI client for the JACK tests, on RtMidi's JACK API:
//   midi_peer list                  ports, as "in: NAME" and "out: NAME"
//   midi_peer send PORT HEX...      one message to the input port whose name contains PORT
//   midi_peer clock PORT BPM [TICKS] TICKS timing clocks (0xF8) at BPM, 24 per beat (without
//                                   TICKS until standard input ends); prints "beat N MS"
//                                   when each beat's first tick has left
//   midi_peer receive PORT          prints "ready", then "MS HEX..." per message from PORT
// Ports that are not there yet are waited for up to five seconds. Every mode
// but list stays until its standard input ends: JACK hands messages over once
// per cycle, so a sender that quit at once could take its last messages with
// it, and a receiver listens until the test has what it waits for.

#include <rtmidi/RtMidi.h>

#include <atomic>
#include <chrono>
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
        if ((mode == "send" || mode == "clock") && argc >= 4) {
            RtMidiOut out(RtMidi::UNIX_JACK, "zelm-peer");
            const int port = findPort(out, argv[2]);
            if (port < 0)
                return 3;
            out.openPort(static_cast<unsigned int>(port), "peer out"); // connected when it returns
            if (mode == "send") {
                std::vector<unsigned char> message;
                for (int i = 3; i < argc; ++i)
                    message.push_back(static_cast<unsigned char>(std::strtoul(argv[i], nullptr, 16)));
                out.sendMessage(&message);
            } else {
                const double bpm = std::atof(argv[3]);
                const int ticks = argc >= 5 ? std::atoi(argv[4]) : -1;
                std::atomic<bool> ended{false};
                std::thread input;
                if (ticks < 0)
                    input = std::thread([&ended] {
                        untilInputEnds();
                        ended.store(true);
                    });
                const auto interval = std::chrono::duration<double>(60.0 / bpm / 24.0);
                const unsigned char tick = 0xF8;
                const auto start = Clock::now();
                auto next = start;
                for (int i = 0; ticks < 0 ? !ended.load() : i < ticks; ++i) {
                    std::this_thread::sleep_until(next);
                    out.sendMessage(&tick, 1);
                    if (i % 24 == 0) // when each beat really left, late or not
                        std::cout << "beat " << i / 24 << " "
                                  << std::chrono::duration<double, std::milli>(Clock::now() - start).count()
                                  << std::endl;
                    next += std::chrono::duration_cast<Clock::duration>(interval);
                }
                if (input.joinable()) {
                    input.join();
                    return 0;
                }
            }
            std::cout << "sent" << std::endl;
            untilInputEnds();
            return 0;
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
