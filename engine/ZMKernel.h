#pragma once

#include "IAudioKernel.h"
#include "IChorus.h"
#include "IFilterRC.h"
#include "INoise.h"
#include "IScopeDisplay.h"
#include "IStereo.h"

#include <atomic>
#include <mutex>

class IAudioBuffer;

// The effect: each input channel is split at a crossover, the high band runs
// through the chorus engine and is mixed dry/wet, the low band is added back
// unprocessed. Reports two output levels per block and, while an
// oscilloscope is attached, one input and one output sample per frame.
//
// Threads: see IAudioKernel. Levels computed on the render thread are
// published as atomics and announced by outputChanged on the GUI thread (at
// most once per 16 ms, when a block ran since the last announcement).
class ZMKernel : public IAudioKernel
{
    Q_OBJECT
    /// The attached oscilloscope item, or null (not owned): an object that
    /// implements IScopeDisplay (the editor's Display item).
    Q_PROPERTY(QObject* display READ display WRITE setDisplay NOTIFY displayChanged)
    /// Output level of the left channel: RMS of the last block with a decaying peak hold.
    Q_PROPERTY(float leftDisplay READ leftDisplay NOTIFY outputChanged)
    /// Output level of the right channel.
    Q_PROPERTY(float rightDisplay READ rightDisplay NOTIFY outputChanged)

public:
    enum Parameters
    {
        Mode = 0,
        Time = 1,
        Rate = 2,
        Depth = 3,
        Feedback = 4,
        Spread = 5,
        Crossover = 6,
        DryWet = 7,
        Sync = 8,
        Waveform = 9,
        NumParameters = 10 // the rows of ZMParameterTable.h, in this order
    };
    Q_ENUM(Parameters)

    explicit ZMKernel(QObject* parent = nullptr);
    ~ZMKernel() override;

    // Any thread but the render thread. Waits for a block in progress to
    // end; blocks that start meanwhile pass their input through. The current
    // values are applied again before the next block, so the DSP plays what
    // the patch says.
    void setSampleRate(int sampleRate) override;

    // Render thread. outR and inR may be null (mono configuration).
    void processSplit(float* outL, float* outR, float* inL, float* inR, int frames) override;

    QObject* display() const { return m_displayItem; }
    // GUI thread. An object that is not an IScopeDisplay detaches. Detaching
    // waits until a block in progress has stopped writing into the previous
    // item.
    void setDisplay(QObject* display);

    float leftDisplay() const { return m_leftLevel.load(std::memory_order_relaxed); }
    float rightDisplay() const { return m_rightLevel.load(std::memory_order_relaxed); }

    QString getParameterName(int id) const;
    int numParameters() const { return NumParameters; }
    // The positions a control of id moves through (0: continuous).
    Q_INVOKABLE int parameterSteps(int id) const;

    // What the DSP plays for a value of parameter id, taken as setParameter()
    // takes it: a value that is not a number plays the parameter's default,
    // any other is clamped to 0..1. Any thread.
    Q_INVOKABLE float engineValue(int id, const QVariant& value) const;
    // The step a value of a stepped parameter plays, 0..parameterSteps(id),
    // the value taken as engineValue() takes it: Mode the chorus mode
    // (IChorus::Ana, IChorus::Dim), Sync 1 while the LFO follows the tempo,
    // Waveform the LFO waveform (waveformIndex()). -1 for a continuous
    // parameter or an unknown id. Any thread.
    Q_INVOKABLE int parameterStep(int id, const QVariant& value) const;
    // The division the synced LFO plays for a Rate value: its index into
    // IConstants' divisions, and its label ("1/32T"). The editor shows the
    // label. Any thread.
    int syncDivisionIndex(const QVariant& rate) const;
    Q_INVOKABLE QString syncDivisionLabel(const QVariant& rate) const;
    // The LFO waveform a Waveform value selects (ILFOscillator::Waveform,
    // 0..5). Any thread.
    Q_INVOKABLE int waveformIndex(const QVariant& value) const;

    void initializeParameters() override;

    // GUI thread: also announces the levels when a block ran since the last call.
    void deliverRenderThreadChanges() override;

signals:
    void displayChanged();
    void outputChanged();

protected:
    void updateKernelParameter(int id, float value) override;
    void updateKernelTempo(double bpm) override;

private:
    IStereo::Floats render(float* outL, float* outR, const float* inL, const float* srcR, int frames,
                           bool muted, IAudioBuffer* scopeIn, IAudioBuffer* scopeOut) noexcept;
    void passThrough(float* outL, float* outR, const float* inL, const float* inR, int frames) noexcept;
    float sanitizedValue(int id, float value) const;
    // parameterStep() of a value already sanitized; render thread too.
    static int playedStep(int id, float value) noexcept;
    void setCrossover(float hz);
    void detachDisplay();

    IChorus m_chorus;
    IFilterRC m_lowPassLeft;
    IFilterRC m_lowPassRight;
    IFilterRCHP m_highPassLeft;
    IFilterRCHP m_highPassRight;
    INoise m_noise;
    float m_dryWet = 0.5f;

    // Render-thread copies of the levels, published through the atomics.
    float m_leftHold = 0.0f;
    float m_rightHold = 0.0f;
    std::atomic<float> m_leftLevel{0.0f};
    std::atomic<float> m_rightLevel{0.0f};
    std::atomic<std::uint32_t> m_blocksRendered{0};
    std::uint32_t m_blocksAnnounced = 0;

    QObject* m_displayItem = nullptr;               // GUI thread's view
    QMetaObject::Connection m_displayDestroying;    // from m_displayItem's notifier
    std::atomic<IScopeDisplay*> m_display{nullptr}; // the render thread's view
    // Set for the whole of a block (render thread), and while the DSP state is
    // being resized (m_configuring, under m_configureMutex).
    std::atomic<bool> m_rendering{false};
    std::atomic<bool> m_configuring{false};
    std::mutex m_configureMutex;
};
