/*
 * Connects the audio host to an Ableton Link session. GUI calls leave their wishes in m_requests,
 * and update() applies them once per audio block and commits the result, so a request takes effect
 * only with a later block. In the other direction Link's threads fill atomics, which a timer turns
 * into signals. Settings such as enabling and start/stop sync bypass the requests and go straight
 * to Link.
 */
#include "IAbletonLink.h"

#include "IAudioHost.h"

#include <QTimerEvent>

#include <ableton/Link.hpp>

#include <cmath>

// m_host is null when parent is not an IAudioHost; setEnabled() then treats the object as
// stand-alone.
IAbletonLink::IAbletonLink(QObject* parent, double tempo)
    : QObject(parent), m_link(std::make_unique<ableton::Link>(tempo)),
      m_host(qobject_cast<IAudioHost*>(parent))
{
    // Link's threads call these; the release publishes the value stored before.
    m_link->setNumPeersCallback(
        [this](std::size_t) { m_peersPending.store(true, std::memory_order_release); });
    m_link->setTempoCallback([this](double bpm) {
        m_notifiedTempo.store(bpm, std::memory_order_relaxed);
        m_tempoPending.store(true, std::memory_order_release);
    });
    m_link->setStartStopCallback([this](bool isPlaying) {
        m_notifiedPlaying.store(isPlaying, std::memory_order_relaxed);
        m_playingPending.store(true, std::memory_order_release);
    });
    // The same value m_audioQuantum starts with, so both threads agree before the first hand-over.
    m_requests.setQuantum(4.0);
    m_timerId = startTimer(kNotificationInterval, Qt::CoarseTimer);
}

IAbletonLink::~IAbletonLink()
{
    // Link holds its callback lock while a notification runs, so once these
    // return no notification refers to this object any more.
    m_link->setNumPeersCallback([](std::size_t) {});
    m_link->setTempoCallback([](double) {});
    m_link->setStartStopCallback([](bool) {});
    // Ends Link here, while the atomics still exist; left to member destruction it would outlive
    // them, as they are declared after it.
    m_link.reset();
}

void IAbletonLink::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_timerId) {
        QObject::timerEvent(event);
        return;
    }
    deliverNotifications();
}

void IAbletonLink::deliverNotifications()
{
    // Each flag is cleared before its value is read. A report that comes in between sets the flag
    // again and gives one more signal at the next tick; clearing afterwards would lose it.
    if (m_peersPending.exchange(false, std::memory_order_acq_rel))
        emit peersCountChanged();
    if (m_tempoPending.exchange(false, std::memory_order_acq_rel))
        emit tempoChanged(m_notifiedTempo.load(std::memory_order_relaxed));
    if (m_playingPending.exchange(false, std::memory_order_acq_rel))
        emit playingChanged(m_notifiedPlaying.load(std::memory_order_relaxed));
}

void IAbletonLink::proposeTempo(double tempo)
{
    m_requests.proposeTempo(tempo);
}

void IAbletonLink::setQuantum(double quantum)
{
    // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
    if (!(quantum >= kMinQuantum && quantum <= kMaxQuantum))
        return;
    m_requests.setQuantum(quantum);
}

double IAbletonLink::quantum() const
{
    return m_requests.quantum();
}

bool IAbletonLink::requestedStart() const
{
    return m_requests.startRequested();
}

bool IAbletonLink::enabled() const
{
    return m_link->isEnabled();
}

void IAbletonLink::setEnabled(bool enabled)
{
    // In any other kind of host a request to enable turns Link off. The signal is sent even then,
    // so a binding reads the real state back.
    const bool standalone = !m_host || m_host->type() == IAudioHost::Standalone;
    m_link->enable(standalone && enabled);
    emit enabledChanged();
}

bool IAbletonLink::sync() const
{
    return m_link->isStartStopSyncEnabled();
}

void IAbletonLink::setSync(bool sync)
{
    m_link->enableStartStopSync(sync);
}

int IAbletonLink::peersCount() const
{
    return static_cast<int>(m_link->numPeers());
}

void IAbletonLink::play()
{
    m_requests.requestStart();
}

void IAbletonLink::stop()
{
    m_requests.requestStop();
}

bool IAbletonLink::playing() const
{
    return m_link->captureAppSessionState().isPlaying();
}

double IAbletonLink::beatTime() const
{
    return m_link->captureAppSessionState().beatAtTime(m_link->clock().micros(), quantum());
}

double IAbletonLink::phase() const
{
    // The phase is the position within the quantum: at beat 5.5 with a quantum of 4 it is 1.5.
    return m_link->captureAppSessionState().phaseAtTime(m_link->clock().micros(), quantum());
}

ILinkRequests::Taken IAbletonLink::pullEngineData() noexcept
{
    const ILinkRequests::Taken taken = m_requests.tryTake(m_audioQuantum);
    // Kept before update() goes on, so a new quantum already counts for the anchoring and beat
    // time of the same block.
    m_audioQuantum = taken.quantum;
    return taken;
}

void IAbletonLink::update(std::chrono::microseconds hostTime) noexcept
{
    // A tempo that is not finite or not above 0 leaves the session's tempo alone.
    const ILinkRequests::Taken taken = pullEngineData();
    // A local copy: the changes below reach Link and the peers together at the commit.
    auto state = m_link->captureAudioSessionState();

    // A start and a stop taken together end stopped.
    if (taken.start)
        state.setIsPlaying(true, hostTime);
    if (taken.stop)
        state.setIsPlaying(false, hostTime);

    // Each start, ours or a peer's, puts beat 0 on the quantum once.
    if (m_audioPlaying && !state.isPlaying()) {
        m_audioPlaying = false;
    } else if (!m_audioPlaying && state.isPlaying()) {
        // Done only on the change from stopped to playing. Repeating it in each block would keep
        // pulling the beat back to 0, and a start requested while already playing does not move
        // it.
        state.requestBeatAtStartPlayingTime(0.0, m_audioQuantum);
        m_audioPlaying = true;
    }

    // Link keeps the tempo within its own range (20 to 999 bpm).
    if (taken.tempo > 0.0 && std::isfinite(taken.tempo))
        state.setTempo(taken.tempo, hostTime);

    m_link->commitAudioSessionState(state);
    // Both values come from the state just committed, so the host's block matches what Link was
    // given.
    m_capturedPlaying = state.isPlaying();
    m_capturedBeatTime = state.beatAtTime(hostTime, m_audioQuantum);
}
