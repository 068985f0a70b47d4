#pragma once

#include "IAudioObject.h"
#include "ILockFreeQueue.h"
#include "IParameterStore.h"

#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QVariant>

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

class QTimer;

// One entry of a kernel's parameter table.
struct IParameterInfo
{
    QString name;
    float defaultValue = 0.0f;
};

// Base of every effect or instrument kernel: the parameter table, the
// current patch, the tempo and the muted, solo and mono flags, and the one
// entry point through which every parameter change passes, setParameter().
//
// One road for a value:
// - editor -> kernel (GUI thread): setParameter stores the value in the
//   patch, signals it at once and posts it to the parameter's latest-value
//   slot with a new edit serial; the render thread applies the slot at the
//   start of its next block (applyPendingChanges()), never in the middle of
//   one.
// - host -> kernel (render thread): setParameter applies the value to the
//   DSP at once (after any older editor change) and hands its patch write
//   and its parameterChanged signal to the GUI thread through a wait-free
//   queue, delivered there by a 16 ms timer. Each hand-over carries the edit
//   serial the DSP had applied; an editor edit made since then is newer, so
//   the hand-over is dropped instead of overwriting it.
// - The repeat rule is kept per parameter: a change equal to the last value
//   given to the same parameter is dropped, so the host's echo of an editor
//   change produces nothing.
// - The host's tempo reaches the DSP on the render thread before each block
//   (setHostTempo), so a render as fast as possible hears the same tempo as
//   one paced in real time.
// The render thread never waits, allocates or emits.
class IAudioKernel : public QObject, public IAudioObject
{
    Q_OBJECT
    /// The current preset (not owned).
    Q_PROPERTY(IParameterStore* patch READ patch WRITE setPatch NOTIFY patchChanged)
    /// Tempo in beats per minute, kept within 20..999.
    Q_PROPERTY(float tempo READ tempo WRITE setTempo NOTIFY tempoChanged)
    /// The output is silenced.
    Q_PROPERTY(bool muted READ muted WRITE setMuted NOTIFY mutedChanged)
    /// Solo flag (stored and signalled only).
    Q_PROPERTY(bool solo READ solo WRITE setSolo NOTIFY soloChanged)
    /// Both channels take the left input.
    Q_PROPERTY(bool mono READ mono WRITE setMono NOTIFY monoChanged)

public:
    explicit IAudioKernel(QObject* parent = nullptr);
    ~IAudioKernel() override;

    QMap<int, IParameterInfo> parameters() const { return m_parameters; }
    Q_INVOKABLE float parameterDefault(int id) const;
    QByteArray getParameterName(int id) const;

    bool muted() const { return m_muted.load(std::memory_order_relaxed); }
    bool solo() const { return m_solo; }
    bool mono() const { return m_mono.load(std::memory_order_relaxed); }
    void setMuted(bool muted);
    void setSolo(bool solo);
    void setMono(bool mono);

    virtual void initializeParameters() {}
    virtual void loadResources(QJsonObject resources) {}
    virtual void handleMidi(int, int, int, int) {}
    virtual void handleMidiNoteOn(int, int, int, bool) {}
    virtual void handleMidiNoteOff(int, int, int, bool) {}

    // Render thread: applies the changes posted from other threads since the
    // last block. processSplit() of a kernel calls it first; a render call
    // that applies host automation calls it before that automation.
    void applyPendingChanges() noexcept;

    // Render thread: the host's tempo for the coming block. A tempo that is
    // not a positive finite number is ignored; the kernel keeps it clamped to
    // 20..999 (announced by tempoChanged on the GUI thread) and the DSP
    // receives it as given.
    void setHostTempo(double bpm) noexcept;

    // Any thread: the value the DSP was last given for id (NaN before any).
    float appliedParameter(int id) const;

    // GUI thread: delivers the patch writes and signals of changes made on
    // the render thread. The kernel's timer calls it every 16 ms.
    virtual void deliverRenderThreadChanges();

public slots:
    QString parameterName(int id) const;
    virtual QString parameterDisplay(int id) { return QString(); }
    virtual double tempo() const { return m_tempo.load(std::memory_order_relaxed); }
    virtual void setTempo(double value);
    IParameterStore* patch() const { return m_patch.data(); }
    virtual void setPatch(IParameterStore* patch);

    // Any thread of the two: see the class comment.
    void setParameter(int id, QVariant value, bool triggeredByUserInterface = true);
    void setParameters(QVariantMap parameters, bool triggeredByUserInterface = true);

public:
    Q_INVOKABLE virtual void randomize();
    Q_INVOKABLE QVariant getParameter(int id) const;

signals:
    void patchModified();
    void patchChanged();
    // Also in the short form parameterChanged(id, value) for receivers that
    // do not ask where a change came from.
    void parameterChanged(int id, QVariant value, bool ui = true);
    void tempoChanged();
    void mutedChanged();
    void monoChanged();
    void soloChanged();

protected:
    // Fills the table; the derived kernel's constructor calls
    // initializeParameters(), which uses this.
    void addParameter(int id, const QString& name, float defaultValue);

    // Applies one value to the DSP. Runs on the render thread (or on the GUI
    // thread before any block runs, from re-application after set-up).
    virtual void updateKernelParameter(int id, float value) {}

    // Render thread: applies a tempo posted by setTempo(), as it was given
    // (not clamped). Default: nothing.
    virtual void updateKernelTempo(double bpm) {}

    // GUI thread: posts the last value of every parameter again, so that DSP
    // state reset by a sample-rate change plays what the patch says.
    void repostParameterValues();

    // GUI thread: posts one value for the render thread's next block, as the
    // latest edit of id.
    void postKernelParameter(int id, float value);

    bool onGuiThread() const { return std::this_thread::get_id() == m_guiThread; }

private:
    // One parameter's hand-over between the threads.
    struct PendingValue
    {
        // GUI thread -> render thread: (edit serial << 32 | value bits); its
        // bit in m_dirty says the render thread still has to apply it.
        std::atomic<std::uint64_t> posted{0};
        std::atomic<bool> known{false};
        // Both threads: the last value given through setParameter (NaN bits:
        // none since the patch was set), for the repeat rule.
        std::atomic<std::uint32_t> last{kNoValue};
        // The value the DSP was last given.
        std::atomic<float> applied{std::numeric_limits<float>::quiet_NaN()};
        std::uint32_t editSerial = 0;    // GUI thread: serial of the latest editor change
        std::uint32_t appliedSerial = 0; // render thread: serial of the value the DSP plays
        int id = 0;                      // the parameter id of the slot
    };
    struct RenderChange
    {
        int id;
        float value;
        std::uint32_t serial;
        std::uint32_t patchGeneration;
    };
    static constexpr std::uint32_t kNoValue = 0x7fc00000u; // a quiet NaN

    int slotIndex(int id) const noexcept;
    PendingValue* pendingSlot(int id);
    const PendingValue* pendingSlot(int id) const;
    void markDirty(int index) noexcept;
    void applySlot(PendingValue& slot) noexcept;
    void applyTempo(double bpm) noexcept;
    void deliver(int id, float value, std::uint32_t serial, std::uint32_t generation);
    void finishPatchConnection();

    QMap<int, IParameterInfo> m_parameters;
    // Index of each table id into m_pending; the table is fixed after
    // construction. Small ids are also looked up in a plain array (-1: none),
    // so the render thread finds a slot without walking the map.
    QMap<int, int> m_slotIndex;
    static constexpr int kDenseIds = 256;
    std::unique_ptr<int[]> m_denseSlot;
    std::unique_ptr<PendingValue[]> m_pending;
    int m_pendingCount = 0;
    // One bit per slot with a posted value the render thread has not applied.
    std::unique_ptr<std::atomic<std::uint64_t>[]> m_dirty;
    int m_dirtyWords = 0;

    std::atomic<double> m_tempo{0.0};
    std::atomic<double> m_pendingTempo{0.0};
    std::atomic<bool> m_tempoDirty{false};
    double m_dspTempo = std::numeric_limits<double>::quiet_NaN(); // render thread
    double m_announcedTempo = 0.0;                                // GUI thread
    std::atomic<bool> m_muted{false};
    std::atomic<bool> m_mono{false};
    bool m_solo = false;

    QPointer<IParameterStore> m_patch;
    QMetaObject::Connection m_patchConnection;
    std::atomic<std::uint32_t> m_patchGeneration{0};

    static constexpr std::size_t kRenderQueueCapacity = 4096;
    ISpscQueue<RenderChange, kRenderQueueCapacity> m_renderChanges;
    // Latest change per slot of those that did not fit into the queue:
    // (serial << 32 | value bits) and the patch generation.
    std::unique_ptr<std::atomic<std::uint64_t>[]> m_overflowChange;
    std::unique_ptr<std::atomic<std::uint32_t>[]> m_overflowGeneration;
    std::unique_ptr<std::atomic<bool>[]> m_overflowDirty;

    QTimer* m_deliveryTimer = nullptr;
    const std::thread::id m_guiThread = std::this_thread::get_id();
};
