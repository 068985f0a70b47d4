/*
 * Moves a transport forward one block at a time. update() applies a posted reset, takes the tempo
 * of the stored clock source, derives the beat length, lets that source set play state and
 * position, and last may send one MIDI clock tick. Data crosses between the GUI and render threads
 * in atomics: relaxed for single values, acquire and release for the reset, the clock restart and
 * the output pointer. The render thread emits no signals itself; host play edges are counted there
 * and turned into playingChanged by timerEvent().
 */
#include "IAudioHost.h"

#include "IHostTimeFilter.h"
#include "IMidiClockOutput.h"

#include <QTimerEvent>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

// Wraps a 64-bit count into the 32-bit signed range, modulo 2^32, without
// leaning on implementation-defined conversions.
std::int32_t wrapToInt32(std::int64_t value) noexcept
{
    const auto bits = static_cast<std::uint32_t>(value); // modulo 2^32, well defined
    if (bits <= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
        return static_cast<std::int32_t>(bits);
    // The upper half maps to negative numbers: 2147483648 becomes -2147483648.
    return static_cast<std::int32_t>(static_cast<std::int64_t>(bits) - (std::int64_t{1} << 32));
}

// A host sample position, truncated toward zero and wrapped like the running
// counter. A position that is not a number counts as 0.
std::int32_t toSampleCounter(double position) noexcept
{
    if (!std::isfinite(position))
        return 0;
    // The remainder fits 64 bits, so the cast below is defined even for a huge position. -1.5
    // becomes -1, which wrapToInt32() returns unchanged.
    const double wrapped = std::fmod(std::trunc(position), 4294967296.0); // within ±2^32
    return wrapToInt32(static_cast<std::int64_t>(wrapped));
}

// The beat length of a tempo. A tempo that is not a positive number, or a
// sample rate of 0, gives 0 and 0: the beat clock stands and no clock ticks.
struct BeatLength
{
    double seconds = 0.0;
    int samples = 0;
};

// 120 beats per minute at 48000 Hz give 0.5 s and 24000 samples; fractions of a sample are cut
// off.
BeatLength beatLength(double tempo, int sampleRate) noexcept
{
    BeatLength length;
    if (!(tempo > 0.0) || !std::isfinite(tempo))
        return length;
    length.seconds = 60.0 / tempo;
    // The seconds do not depend on the rate and stay set here; only the sample count remains 0.
    if (sampleRate <= 0)
        return length;
    const double samples = length.seconds * sampleRate;
    length.samples = samples >= std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                                : static_cast<int>(samples);
    return length;
}

// Whole nanoseconds of a duration in seconds, saturated at 2^63.
std::uint64_t toNanoseconds(double seconds) noexcept
{
    const double nanoseconds = seconds * 1e9;
    // Written as a negated test so that NaN ends here too.
    if (!(nanoseconds > 0.0))
        return 0;
    constexpr double kLimit = 9223372036854775808.0; // 2^63
    return nanoseconds >= kLimit ? std::uint64_t{1} << 63 : static_cast<std::uint64_t>(nanoseconds);
}

} // namespace

IAudioHost::IAudioHost(QObject* parent)
    : QObject(parent), m_hostTimeFilter(std::make_unique<IHostTimeFilter>())
{
    m_metronome = new IMetronome(this);
    m_metronome->setHost(this);
    m_link = new IAbletonLink(this, 120.0);
    connect(m_link, &IAbletonLink::playingChanged, this, &IAudioHost::linkPlayingChanged);
    connect(m_link, &IAbletonLink::tempoChanged, this, &IAudioHost::linkTempoChanged);
    m_timerId = startTimer(kUpdateStateInterval, Qt::CoarseTimer);
}

// Defined here because the unique_ptr needs the complete IHostTimeFilter to delete it, and the
// header only declares that class.
IAudioHost::~IAudioHost() = default;

void IAudioHost::update(const _IAudioHostTransportInfo& info) noexcept
{
    const int frames = std::max(info.frames, 0);
    const int source = m_clockSource.load(kRelaxed);

    // A plain load first: the exchange (a locked instruction) only for a reset.
    if (m_positionResetPending.load(kRelaxed) &&
        m_positionResetPending.exchange(false, std::memory_order_acquire)) {
        // Done before the source runs, so under Internal the block counts on from zero. Under
        // AbletonLink, or a playing host with a finite position, the beat time is replaced again
        // in this same block.
        m_beatTime.store(0.0, kRelaxed);
        m_sampleTime.store(0, kRelaxed);
    }

    // MidiClock and AbletonLink keep the tempo their slots stored last.
    double tempo = m_tempo.load(kRelaxed);
    if (source == Internal)
        tempo = m_requestedTempo.load(kRelaxed);
    else if (source == Host)
        tempo = std::isfinite(info.tempo) ? info.tempo : 0.0;
    m_tempo.store(tempo, kRelaxed);

    const BeatLength beat = beatLength(tempo, m_sampleRate.load(kRelaxed));
    m_secondsPerBeat.store(beat.seconds, kRelaxed);
    m_samplesPerBeat.store(beat.samples, kRelaxed);

    switch (source) {
    case Internal:
        // Mirrors the own play state, so that after a switch to Host the first block compares the
        // host against what was playing before.
        m_externalPlaying.store(m_state.load(kRelaxed) == Playing, kRelaxed);
        advance(frames, beat.samples); // the beat clock runs whether or not the transport plays
        break;
    case AbletonLink:
        followLink(frames);
        break;
    case Host:
        followHost(info, frames, beat.samples);
        break;
    default: // MidiClock: position and counter stand still
        break;
    }
    // Counted under every source and only after followLink(), which therefore passes the count at
    // the start of the block.
    m_filterFrames += static_cast<std::uint64_t>(frames);

    // Depends on neither the play state nor the source; ticks also go out while the transport is
    // stopped.
    if (m_midiClockOut.load(kRelaxed))
        sendMidiClock(beat.seconds, beat.samples);
}

void IAudioHost::advance(int frames, int samplesPerBeat) noexcept
{
    // 480 frames at 24000 samples per beat add 0.02 beats. Without a usable beat length only the
    // sample counter moves on.
    if (samplesPerBeat > 0)
        m_beatTime.store(m_beatTime.load(kRelaxed) + static_cast<double>(frames) / samplesPerBeat, kRelaxed);
    m_sampleTime.store(wrapToInt32(std::int64_t{m_sampleTime.load(kRelaxed)} + frames), kRelaxed);
}

void IAudioHost::followHost(const _IAudioHostTransportInfo& info, int frames, int samplesPerBeat) noexcept
{
    const bool hostPlaying = info.isPlaying;
    // The last host state is kept in m_externalPlaying, so only a change touches m_state; a play()
    // or stop() from the GUI holds until the next host edge.
    if (hostPlaying != m_externalPlaying.load(kRelaxed)) {
        m_state.store(hostPlaying ? Playing : Stopped, kRelaxed);
        m_externalPlaying.store(hostPlaying, kRelaxed);
        m_pendingPlayEdges.fetch_add(1, kRelaxed);
    }
    if (hostPlaying) {
        // Without a finite host position the last beat time stays.
        if (std::isfinite(info.ppqPosition))
            m_beatTime.store(info.ppqPosition, kRelaxed);
        m_sampleTime.store(toSampleCounter(info.samplePosition), kRelaxed);
    } else if (!m_syncedWithHost.load(kRelaxed)) {
        advance(frames, samplesPerBeat); // the beat clock runs on by itself
    }
}

void IAudioHost::followLink(int frames) noexcept
{
    // The filter gets its own frame count, which play() and reset() leave alone.
    const auto hostTime = m_hostTimeFilter->sampleTimeToHostTime(static_cast<double>(m_filterFrames));
    m_link->update(hostTime);
    // No edge is counted here, because linkPlayingChanged() reports Link's play state on the GUI
    // thread.
    m_externalPlaying.store(m_link->capturedPlaying(), kRelaxed);
    m_beatTime.store(m_link->capturedBeatTime(), kRelaxed);
    m_sampleTime.store(wrapToInt32(std::int64_t{m_sampleTime.load(kRelaxed)} + frames), kRelaxed);
}

// At most one tick per block. The time by which a tick is late is carried
// into the next interval, but never a whole interval or more: ticks a block
// could not send are dropped, so no burst follows a tempo or block-size change.
void IAudioHost::sendMidiClock(double secondsPerBeat, int samplesPerBeat) noexcept
{
    // Without this restart, the time during which the clock was switched off would count as
    // elapsed.
    if (m_clockRestartPending.exchange(false, std::memory_order_acquire))
        m_lastClockTime = 0;
    if (samplesPerBeat <= 0)
        return;
    // At 120 beats per minute an interval is 20833333 ns. If 25000000 ns have passed, one tick
    // goes out and 4166667 ns are carried over; after 50000000 ns it is still one tick, with
    // 8333334 ns carried and a whole interval dropped.
    m_clockInterval = toNanoseconds(secondsPerBeat / kClockTicksPerBeat);
    // Also keeps the remainder operation below from dividing by zero.
    if (m_clockInterval == 0)
        return;

    const std::uint64_t now = m_clock.time();
    if (m_lastClockTime == 0)
        m_lastClockTime = now;
    // A time before the last tick counts as no time at all, as the unsigned difference would wrap
    // to a huge value. The sum below is capped for the same reason.
    const std::uint64_t elapsed = now > m_lastClockTime ? now - m_lastClockTime : 0;
    const std::uint64_t due = elapsed > std::numeric_limits<std::uint64_t>::max() - m_clockRemainder
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : elapsed + m_clockRemainder;
    // m_lastClockTime stays put, so the elapsed time keeps growing over the following blocks until
    // a tick is due.
    if (due <= m_clockInterval)
        return;

    m_lastClockTime = now;
    m_clockRemainder = (due - m_clockInterval) % m_clockInterval;
    // The timing has already moved on, so a tick without an output is dropped, not saved up.
    if (IMidiClockOutput* output = m_midiClockOutput.load(std::memory_order_acquire))
        output->sendMidiClockMessage(&kTimingClock, 1);
}

void IAudioHost::setType(int type)
{
    m_type.store(type, kRelaxed);
    if (type == Hosted) {
        // update() and playing() follow the stored source, so it must change along with the type.
        // Going back to Standalone leaves it at Host until setClockSource() is called.
        m_clockSource.store(Host, kRelaxed);
        m_link->setEnabled(false);
        emit clockSourceChanged();
    }
    emit typeChanged();
}

int IAudioHost::clockSource() const
{
    return type() == Hosted ? Host : m_clockSource.load(kRelaxed);
}

void IAudioHost::setClockSource(int clockSource)
{
    m_clockSource.store(clockSource, kRelaxed);
    m_link->setEnabled(clockSource == AbletonLink);
    emit clockSourceChanged();
}

bool IAudioHost::playing() const
{
    const bool statePlaying = m_state.load(kRelaxed) == Playing;
    switch (m_clockSource.load(kRelaxed)) {
    case Host: {
        const bool external = m_externalPlaying.load(kRelaxed);
        // With the host stopped, the own play state counts only while not synced: after play()
        // this gives true unsynced and false synced.
        return external || syncedWithHost() ? external : statePlaying;
    }
    case AbletonLink:
        return m_link->playing();
    case MidiClock:
        return m_externalPlaying.load(kRelaxed);
    default:
        return statePlaying;
    }
}

void IAudioHost::setMidiClockOut(bool on)
{
    m_midiClockOut.store(on, kRelaxed);
    m_clockRestartPending.store(true, std::memory_order_release); // the carried remainder stays
    emit midiClockOutChanged();
}

void IAudioHost::setSyncedWithHost(bool synced)
{
    m_syncedWithHost.store(synced, kRelaxed);
    // Once synced, a stopped host means not playing, so a transport that was running by itself is
    // stopped here.
    if (synced && !m_externalPlaying.load(kRelaxed) && m_state.load(kRelaxed) == Playing) {
        m_state.store(Stopped, kRelaxed);
        if (m_clockSource.load(kRelaxed) == AbletonLink)
            m_link->stop();
        emit playingChanged();
    }
    emit syncedWithHostChanged();
}

void IAudioHost::setTempo(double tempo)
{
    // Remembered under every source: 140 set under Host or MidiClock takes effect once Internal is
    // chosen. Link only gets a proposal, and m_tempo follows in linkTempoChanged().
    m_requestedTempo.store(tempo, kRelaxed);
    const int source = m_clockSource.load(kRelaxed);
    if (source == AbletonLink)
        m_link->proposeTempo(tempo);
    else if (source == Internal)
        m_tempo.store(tempo, kRelaxed);
    emit updateState();
}

void IAudioHost::setSampleRate(int sampleRate)
{
    m_sampleRate.store(sampleRate, kRelaxed);
    m_metronome->setSampleRate(sampleRate);
}

void IAudioHost::setMidiClockOutput(IMidiClockOutput* output)
{
    m_midiClockOutput.store(output, std::memory_order_release);
}

void IAudioHost::zeroPosition()
{
    m_beatTime.store(0.0, kRelaxed);
    m_sampleTime.store(0, kRelaxed);
    // Posted after the zeros: if a running block overwrites them with its old position, the next
    // block clears it again.
    m_positionResetPending.store(true, std::memory_order_release);
}

void IAudioHost::reset()
{
    zeroPosition();
}

void IAudioHost::play()
{
    // A second play() while playing must not throw the position back to zero.
    if (m_state.exchange(Playing, kRelaxed) == Playing)
        return;
    zeroPosition();
    if (m_clockSource.load(kRelaxed) == AbletonLink)
        m_link->play();
    emit playingChanged();
}

void IAudioHost::stop()
{
    // The position is left alone; under Internal the beat clock even runs on.
    m_state.store(Stopped, kRelaxed);
    if (m_clockSource.load(kRelaxed) == AbletonLink)
        m_link->stop();
    emit playingChanged();
}

void IAudioHost::midiTempoChanged(double tempo)
{
    if (m_clockSource.load(kRelaxed) != MidiClock)
        return;
    // update() keeps this value from block to block, as it takes no tempo of its own for
    // MidiClock.
    m_tempo.store(tempo, kRelaxed);
    emit updateState();
}

void IAudioHost::linkTempoChanged(double tempo)
{
    if (m_clockSource.load(kRelaxed) != AbletonLink)
        return;
    m_tempo.store(tempo, kRelaxed);
    emit updateState();
}

void IAudioHost::linkPlayingChanged(bool playing)
{
    // Drops a Link change that arrives after another source was chosen.
    if (m_clockSource.load(kRelaxed) != AbletonLink)
        return;
    m_externalPlaying.store(playing, kRelaxed);
    emit playingChanged();
}

void IAudioHost::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_timerId) {
        QObject::timerEvent(event);
        return;
    }
    // Reading and clearing in one step keeps an edge counted meanwhile for the next tick. A start
    // and stop within one tick give two signals, and receivers of both read the state of that
    // moment.
    for (int edges = m_pendingPlayEdges.exchange(0, kRelaxed); edges > 0; --edges)
        emit playingChanged();
    emit updateState();
}
