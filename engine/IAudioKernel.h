#pragma once

#include "IAudioObject.h"
#include "IParameterStore.h"
#include "ISpscQueue.h"

#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QVariant>

#include <atomic>
#include <cstdint>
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
// Threads. The kernel lives on the GUI thread; the render thread runs
// processSplit() and host automation (setParameter on the render thread).
// - A change made on the GUI thread is stored in the patch and signalled at
//   once, and reaches the DSP between two blocks: it is posted to a
//   latest-value slot per parameter, which the render thread applies at the
//   start of its next block (applyPendingChanges()).
// - A change made on the render thread reaches the DSP at once. Its patch
//   write and its parameterChanged signal are handed to the GUI thread
//   through a wait-free queue and delivered there by a 16 ms timer, so the
//   render thread never waits, allocates or emits.
// - The repeat rule's pair (last id, last value) is one atomic word.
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
    void parameterChanged(int id, QVariant value, bool ui);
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

    // GUI thread: posts one value for the render thread's next block.
    void postKernelParameter(int id, float value);

    bool onGuiThread() const { return std::this_thread::get_id() == m_guiThread; }

private:
    struct PendingValue
    {
        std::atomic<float> value{0.0f};
        std::atomic<bool> dirty{false};
        std::atomic<bool> known{false};
        int id = 0; // the parameter id of the slot
    };
    struct RenderChange
    {
        int id;
        float value;
        std::uint32_t patchGeneration;
    };

    PendingValue* pendingSlot(int id);
    void finishPatchConnection();
    static std::uint64_t packLastChange(int id, float value);

    QMap<int, IParameterInfo> m_parameters;
    // Index of each table id into m_pending; the table is fixed after construction.
    QMap<int, int> m_slotIndex;
    std::unique_ptr<PendingValue[]> m_pending;
    int m_pendingCount = 0;

    std::atomic<double> m_tempo{0.0};
    std::atomic<double> m_pendingTempo{0.0};
    std::atomic<bool> m_tempoDirty{false};
    std::atomic<bool> m_muted{false};
    std::atomic<bool> m_mono{false};
    bool m_solo = false;

    QPointer<IParameterStore> m_patch;
    QMetaObject::Connection m_patchConnection;
    std::atomic<std::uint32_t> m_patchGeneration{0};

    std::atomic<std::uint64_t> m_lastChange;

    static constexpr std::size_t kRenderQueueCapacity = 4096;
    ISpscQueue<RenderChange, kRenderQueueCapacity> m_renderChanges;
    // Latest value per slot of changes that did not fit into the queue.
    std::unique_ptr<std::atomic<float>[]> m_overflowValue;
    std::unique_ptr<std::atomic<std::uint32_t>[]> m_overflowGeneration;
    std::unique_ptr<std::atomic<bool>[]> m_overflowDirty;

    QTimer* m_deliveryTimer = nullptr;
    const std::thread::id m_guiThread = std::this_thread::get_id();
};
