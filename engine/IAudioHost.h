#pragma once

#include "IAbletonLink.h"
#include "IClock.h"
#include "IMetronome.h"

#include <QObject>

#include <atomic>
#include <cstdint>
#include <memory>

class IHostTimeFilter;
class IMidiClockOutput;

// The transport record of one block, filled by the code that drives the
// audio graph. Fields a caller does not know are zero (false).
struct _IAudioHostTransportInfo
{
    bool isPlaying = false;      // the host transport is running
    double tempo = 0.0;          // host tempo in beats per minute
    double ppqPosition = 0.0;    // host position at the block start, in quarter notes
    double samplePosition = 0.0; // host position at the block start, in samples
    int frames = 0;              // sample frames in the block
};

// Transport and clock of the audio graph: tempo, play state and position in
// beats, taken once per block from the selected clock source (its own
// tempo, MIDI clock, Ableton Link or the plug-in host), and MIDI clock out.
//
// Threads. update() runs on the render thread and takes no lock and
// allocates nothing; everything else runs on the GUI thread.
// - tempo, beatTime, state and externalPlaying are written by both sides
//   and are lock-free atomics; so are all the other fields the two sides
//   share (clock source, type, flags, requested tempo, sample rate, samples
//   per beat).
// - play() and reset() zero the position at once for the GUI and also post
//   a reset that update() applies at the start of its next block, so a
//   block running at that moment cannot write the old position back.
//   setMidiClockOut() posts the restart of the clock timing the same way.
// - A play-state edge that update() sees under the Host clock source is
//   counted in an atomic; the 16 ms timer on the GUI thread emits one
//   playingChanged per counted edge before its updateState. So the render
//   thread never emits (a queued signal allocates an event per receiver),
//   and GUI-thread receivers still see every change.
// - The MIDI clock output is set through an atomic pointer; the caller keeps
//   a replaced output alive until the block running at that moment ends.
//
// Ableton Link is read on the render thread from the session state the
// Link wrapper captured for the audio thread, never through the
// application-side state.
class IAudioHost : public QObject
{
    Q_OBJECT
    /// Standalone (0) or Hosted (1).
    Q_PROPERTY(int type READ type WRITE setType NOTIFY typeChanged)
    /// The clock source in use; always Host (3) in a hosted audio host.
    Q_PROPERTY(int clockSource READ clockSource WRITE setClockSource NOTIFY clockSourceChanged)
    /// The transport runs.
    Q_PROPERTY(bool playing READ playing NOTIFY playingChanged)
    /// update() sends MIDI clock, 24 ticks per beat.
    Q_PROPERTY(bool midiClockOut READ midiClockOut WRITE setMidiClockOut NOTIFY midiClockOutChanged)
    /// Position in beats (quarter notes).
    Q_PROPERTY(float beatTime READ beatTime NOTIFY updateState)
    /// Tempo in beats per minute; 0 until a hosted audio host got its first block.
    Q_PROPERTY(float tempo READ tempo WRITE setTempo NOTIFY updateState)
    /// The Ableton Link wrapper (a child object).
    Q_PROPERTY(IAbletonLink* link READ link CONSTANT)
    /// The click node (a child object).
    Q_PROPERTY(IMetronome* metronome READ metronome CONSTANT)
    /// Under the Host clock source, the position stands still while the host is stopped.
    Q_PROPERTY(bool syncedWithHost READ syncedWithHost WRITE setSyncedWithHost NOTIFY syncedWithHostChanged)

public:
    enum Type
    {
        Standalone = 0,
        Hosted = 1
    };
    Q_ENUM(Type)
    enum ClockSource
    {
        Internal = 0,
        MidiClock = 1,
        AbletonLink = 2,
        Host = 3
    };
    Q_ENUM(ClockSource)
    enum State
    {
        Stopped = 0,
        Playing = 1
    };
    Q_ENUM(State)

    // The timer interval of updateState, in milliseconds.
    static constexpr int kUpdateStateInterval = 16;
    // The MIDI timing-clock message and the ticks per beat.
    static constexpr std::uint8_t kTimingClock = 0xF8;
    static constexpr int kClockTicksPerBeat = 24;

    // GUI thread. parent is the audio manager.
    explicit IAudioHost(QObject* parent = nullptr);
    ~IAudioHost() override;

    // Render thread, once per block.
    void update(const _IAudioHostTransportInfo& info) noexcept;

    // GUI thread.
    int type() const { return m_type.load(std::memory_order_relaxed); }
    void setType(int type);
    // Host whenever the type is Hosted; otherwise the stored clock source.
    int clockSource() const;
    void setClockSource(int clockSource);
    bool playing() const;
    bool midiClockOut() const { return m_midiClockOut.load(std::memory_order_relaxed); }
    void setMidiClockOut(bool on);
    bool syncedWithHost() const { return m_syncedWithHost.load(std::memory_order_relaxed); }
    void setSyncedWithHost(bool synced);
    void setTempo(double tempo);
    void setSampleRate(int sampleRate);
    // GUI thread, wired by the audio manager; nullptr sends no MIDI clock.
    void setMidiClockOutput(IMidiClockOutput* output);

    // Any thread.
    double tempo() const { return m_tempo.load(std::memory_order_relaxed); }
    double beatTime() const { return m_beatTime.load(std::memory_order_relaxed); }
    // Samples per beat and seconds per beat of the last update(); 0 while the
    // tempo or the sample rate is not usable (no beat advance, no clock ticks).
    int samplesPerBeat() const { return m_samplesPerBeat.load(std::memory_order_relaxed); }
    double secondsPerBeat() const { return m_secondsPerBeat.load(std::memory_order_relaxed); }
    std::int32_t sampleTime() const { return m_sampleTime.load(std::memory_order_relaxed); }
    int sampleRate() const { return m_sampleRate.load(std::memory_order_relaxed); }
    int state() const { return m_state.load(std::memory_order_relaxed); }
    bool externalPlaying() const { return m_externalPlaying.load(std::memory_order_relaxed); }
    double requestedTempo() const { return m_requestedTempo.load(std::memory_order_relaxed); }
    // The stored clock source, which update() follows even when hosted.
    int storedClockSource() const { return m_clockSource.load(std::memory_order_relaxed); }

    IAbletonLink* link() const { return m_link; }
    IMetronome* metronome() const { return m_metronome; }
    // The monotonic clock of the MIDI clock timing; tests give it a source.
    IClock& clock() { return m_clock; }

signals:
    void typeChanged();
    void updateState();
    void clockSourceChanged();
    void midiClockOutChanged();
    void playingChanged();
    void syncedWithHostChanged();

public slots:
    // GUI thread.
    void reset();
    void play();
    void stop();
    void midiTempoChanged(double tempo);

private slots:
    // GUI thread, from the Link wrapper.
    void linkPlayingChanged(bool playing);
    void linkTempoChanged(double tempo);

protected:
    // GUI thread: the 16 ms tick.
    void timerEvent(QTimerEvent* event) override;

private:
    // Render thread.
    void advance(int frames, int samplesPerBeat) noexcept;
    void followHost(const _IAudioHostTransportInfo& info, int frames, int samplesPerBeat) noexcept;
    void followLink(int frames) noexcept;
    void sendMidiClock(double secondsPerBeat, int samplesPerBeat) noexcept;
    // GUI thread.
    void zeroPosition();

    std::atomic<double> m_tempo{0.0};
    std::atomic<double> m_secondsPerBeat{0.0};
    std::atomic<double> m_beatTime{0.0};
    std::atomic<std::int32_t> m_sampleTime{0};
    std::atomic<int> m_samplesPerBeat{0};
    std::atomic<int> m_sampleRate{0};
    std::atomic<int> m_type{Standalone};
    std::atomic<int> m_clockSource{Internal};
    std::atomic<int> m_state{Stopped};
    std::atomic<bool> m_externalPlaying{false};
    std::atomic<bool> m_syncedWithHost{false};
    std::atomic<double> m_requestedTempo{120.0};
    IMetronome* m_metronome = nullptr;
    std::atomic<bool> m_midiClockOut{false};
    std::atomic<IMidiClockOutput*> m_midiClockOutput{nullptr};

    // Requests from the GUI thread and edges for it.
    std::atomic<bool> m_positionResetPending{false};
    std::atomic<bool> m_clockRestartPending{false};
    std::atomic<int> m_pendingPlayEdges{0};

    // Render thread only.
    std::uint64_t m_clockInterval = 0;
    std::uint64_t m_clockRemainder = 0;
    std::uint64_t m_lastClockTime = 0; // 0 = no tick yet
    std::uint64_t m_filterFrames = 0;  // the host-time filter's own frame count

    IClock m_clock;
    IAbletonLink* m_link = nullptr;
    std::unique_ptr<IHostTimeFilter> m_hostTimeFilter;
    int m_timerId = 0;

    static_assert(std::atomic<double>::is_always_lock_free, "the render thread must not lock");
    static_assert(std::atomic<std::int32_t>::is_always_lock_free, "the render thread must not lock");
};
