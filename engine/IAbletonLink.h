#pragma once

#include "ILinkRequests.h"

#include <QObject>

#include <atomic>
#include <chrono>
#include <memory>

namespace ableton {
class Link;
}
class IAudioHost;

// The audio host's link to Ableton Link: tempo, beat position and start/stop
// shared with peers on the local network.
//
// Threads.
// - GUI thread: the requests (play, stop, proposeTempo, setQuantum) are
//   posted to ILinkRequests, which holds its mutex only for the store; the
//   accessors read Link's application-side session state.
// - Render thread: update() takes the requests over with a try-lock (never
//   waiting), applies them to the session state captured for the audio
//   thread, commits it and keeps its play state and beat time for the audio
//   host (capturedPlaying(), capturedBeatTime()).
// - Link's threads run Link's notifications. Each stores its value in an
//   atomic latest-value slot and marks it pending; a 16 ms timer on this
//   object's thread emits tempoChanged, playingChanged and peersCountChanged
//   for what is pending. So no receiver (nor a QML binding) ever runs on
//   Link's thread, Link's threads touch no Qt object, and every value
//   crosses through an atomic that ThreadSanitizer can see. Two reports of
//   one kind within a tick give one signal with the latest value.
//
// Only a stand-alone audio host may enable Link: enabling makes it talk on
// every network interface.
class IAbletonLink : public QObject
{
    Q_OBJECT
    /// Link takes part in a session on the local network (stand-alone hosts only).
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)
    /// Start and stop are shared with the peers of the session.
    Q_PROPERTY(bool sync READ sync WRITE setSync NOTIFY syncChanged)
    /// Number of peers in the session.
    Q_PROPERTY(int peersCount READ peersCount NOTIFY peersCountChanged)
    /// Beats per phase cycle, used for the beat and phase and to align a start; 4 by default.
    Q_PROPERTY(double quantum READ quantum WRITE setQuantum NOTIFY quantumChanged)

public:
    // The smallest and largest quantum accepted: Link counts beats in
    // millionths of a beat in 64 bits, and a quantum of 0 divides by zero.
    static constexpr double kMinQuantum = 1e-6;
    static constexpr double kMaxQuantum = 1e6;
    // How often Link's notifications are delivered, in milliseconds.
    static constexpr int kNotificationInterval = 16;

    // GUI thread. parent must be the audio host; tempo is Link's initial tempo.
    IAbletonLink(QObject* parent, double tempo);
    ~IAbletonLink() override;

    // GUI thread: requests for the next block.
    void proposeTempo(double tempo);
    void setQuantum(double quantum);
    double quantum() const;
    bool requestedStart() const;

    // GUI thread.
    bool enabled() const;
    void setEnabled(bool enabled);
    bool sync() const;
    void setSync(bool sync);
    int peersCount() const;

    // Render thread: the request hand-over of update() by itself.
    ILinkRequests::Taken pullEngineData() noexcept;
    // Render thread, once per block; hostTime is Link host time in microseconds.
    void update(std::chrono::microseconds hostTime) noexcept;
    // Render thread: the play state and the beat time (at the host time of
    // the last update()) of the session state that update() committed.
    bool capturedPlaying() const noexcept { return m_capturedPlaying; }
    double capturedBeatTime() const noexcept { return m_capturedBeatTime; }

    ILinkRequests& requests() { return m_requests; }

signals:
    void availableChanged();
    void tempoChanged(double tempo);
    void playingChanged(bool playing);
    void enabledChanged();
    void syncChanged();
    void peersCountChanged();
    void quantumChanged();

public slots:
    // GUI thread.
    void play();
    void stop();
    // GUI thread: from Link's application-side session state.
    bool playing() const;
    double beatTime() const;
    double phase() const;

protected:
    // GUI thread: the 16 ms tick that delivers Link's notifications.
    void timerEvent(QTimerEvent* event) override;

private:
    // GUI thread: emits the notifications Link's threads left pending.
    void deliverNotifications();

    ILinkRequests m_requests;
    std::unique_ptr<ableton::Link> m_link;
    IAudioHost* m_host = nullptr;
    // Render thread only.
    double m_audioQuantum = 4.0;
    bool m_audioPlaying = false; // beat 0 has been anchored to the running transport
    bool m_capturedPlaying = false;
    double m_capturedBeatTime = 0.0;
    // From Link's threads to the GUI thread.
    std::atomic<double> m_notifiedTempo{0.0};
    std::atomic<bool> m_notifiedPlaying{false};
    std::atomic<bool> m_tempoPending{false};
    std::atomic<bool> m_playingPending{false};
    std::atomic<bool> m_peersPending{false};
    int m_timerId = 0;
};
