#include "ZMKernel.h"

#include "IAudioBuffer.h"

#include <QMetaEnum>

#include <cmath>
#include <thread>

namespace {
constexpr float kMinimumRate = 0.005f;
constexpr float kMaximumRate = 20.0f;
constexpr float kInitialCrossover = 500.0f;
constexpr float kLevelHold = 0.977f;
} // namespace

ZMKernel::ZMKernel(QObject* parent) : IAudioKernel(parent)
{
    m_chorus.setMinimumRate(kMinimumRate);
    m_chorus.setMaximumRate(kMaximumRate);
    initializeParameters();
}

ZMKernel::~ZMKernel()
{
    if (m_displayItem)
        disconnect(m_displayItem, nullptr, this, nullptr);
}

void ZMKernel::initializeParameters()
{
    addParameter(Mode, QStringLiteral("Mode"), 0.0f);
    addParameter(Time, QStringLiteral("Time"), 0.2f);
    addParameter(Rate, QStringLiteral("Rate"), 0.4f);
    addParameter(Depth, QStringLiteral("Depth"), 0.1f);
    addParameter(Feedback, QStringLiteral("Feedback"), 0.1f);
    addParameter(Spread, QStringLiteral("Spread"), 1.0f);
    addParameter(Crossover, QStringLiteral("Crossover"), 0.2f);
    addParameter(DryWet, QStringLiteral("DryWet"), 0.5f);
    addParameter(Sync, QStringLiteral("Sync"), 0.0f);
    addParameter(Waveform, QStringLiteral("Waveform"), 0.0f);
}

QString ZMKernel::getParameterName(int id) const
{
    return QString::fromLatin1(QMetaEnum::fromType<Parameters>().valueToKey(id));
}

void ZMKernel::setSampleRate(int sampleRate)
{
    IAudioObject::setSampleRate(sampleRate);
    if (m_displayItem) {
        m_displayItem->inBuffer()->setSampleRate(sampleRate);
        m_displayItem->outBuffer()->setSampleRate(sampleRate);
    }
    m_chorus.setSampleRate(sampleRate);
    for (IFilterRC* filter : {static_cast<IFilterRC*>(&m_lowPassLeft), static_cast<IFilterRC*>(&m_lowPassRight),
                              static_cast<IFilterRC*>(&m_highPassLeft), static_cast<IFilterRC*>(&m_highPassRight)}) {
        filter->setSampleRate(sampleRate);
        filter->setCutoff(kInitialCrossover);
    }
    // The chorus has just reset its delay time and feedback, and the crossover
    // is back at 500 Hz: play the current values again from the next block.
    repostParameterValues();
}

float ZMKernel::sanitizedValue(int id, float value) const
{
    if (std::isnan(value))
        return parameterDefault(id);
    return std::fmin(std::fmax(value, 0.0f), 1.0f);
}

void ZMKernel::setCrossover(float hz)
{
    m_lowPassLeft.setCutoff(hz);
    m_lowPassRight.setCutoff(hz);
    m_highPassLeft.setCutoff(hz);
    m_highPassRight.setCutoff(hz);
}

void ZMKernel::updateKernelParameter(int id, float value)
{
    const float v = sanitizedValue(id, value);
    switch (id) {
    case Mode:
        m_chorus.setMode(static_cast<int>(v));
        break;
    case Time:
        m_chorus.setTime(v);
        break;
    case Rate:
        m_chorus.setRate(v);
        break;
    case Depth:
        m_chorus.setDepth(v);
        break;
    case Feedback:
        m_chorus.setFeedback(v);
        break;
    case Spread:
        m_chorus.setSpread(v);
        break;
    case Crossover:
        setCrossover(1000.0f * v);
        break;
    case DryWet:
        m_dryWet = v;
        m_chorus.setDry(1.0f - v);
        break;
    case Sync:
        m_chorus.setSync(v != 0.0f);
        break;
    case Waveform:
        m_chorus.setWaveform(v);
        break;
    default:
        break;
    }
}

void ZMKernel::updateKernelTempo(double bpm)
{
    m_chorus.setTempo(static_cast<float>(bpm));
}

void ZMKernel::processSplit(float* outL, float* outR, float* inL, float* inR, int frames)
{
    applyPendingChanges();
    if (frames <= 0 || !outL || !inL)
        return;

    // Held for the whole block so that a detaching GUI thread waits for it.
    m_displayBusy.store(true, std::memory_order_seq_cst);
    ZMDisplay* display = m_display.load(std::memory_order_seq_cst);
    IAudioBuffer* scopeIn = display ? display->inBuffer() : nullptr;
    IAudioBuffer* scopeOut = display ? display->outBuffer() : nullptr;

    const bool monoInput = mono() || !inR;
    const bool muted = this->muted();
    const float dryWet = m_dryWet;
    float sumL = 0.0f;
    float sumR = 0.0f;

    for (int i = 0; i < frames; ++i) {
        const float inLeft = inL[i];
        if (scopeIn)
            scopeIn->write(inLeft);

        m_chorus.setNoise(m_noise.step());

        const float hL = inLeft - m_highPassLeft.process(inLeft);
        const float srcR = monoInput ? inLeft : inR[i];
        const float hR = srcR - m_highPassRight.process(srcR);

        float wL = 0.0f;
        float wR = 0.0f;
        m_chorus.process(&hL, &hR, &wL, &wR);

        const float lL = m_lowPassLeft.process(inLeft);
        const float lR = m_lowPassRight.process(srcR);

        const float mixL = dryWet * wL + (1.0f - dryWet) * hL + lL;
        const float mixR = dryWet * wR + (1.0f - dryWet) * hR + lR;

        if (outR) {
            outL[i] = muted ? 0.0f : mixL;
            outR[i] = muted ? 0.0f : mixR;
        } else {
            outL[i] = muted ? 0.0f : (mixL + mixR) * 0.5f;
        }

        sumL += mixL * mixL;
        sumR += mixR * mixR;

        if (scopeOut)
            scopeOut->write(mixL);
    }
    m_displayBusy.store(false, std::memory_order_release);

    const float rmsL = std::sqrt(sumL / static_cast<float>(frames));
    const float rmsR = std::sqrt(sumR / static_cast<float>(frames));
    m_leftHold = std::fmax(rmsL, kLevelHold * m_leftHold);
    m_rightHold = std::fmax(rmsR, kLevelHold * m_rightHold);
    m_leftLevel.store(m_leftHold, std::memory_order_relaxed);
    m_rightLevel.store(m_rightHold, std::memory_order_relaxed);
    m_blocksRendered.fetch_add(1, std::memory_order_release);
}

void ZMKernel::deliverRenderThreadChanges()
{
    IAudioKernel::deliverRenderThreadChanges();
    const std::uint32_t rendered = m_blocksRendered.load(std::memory_order_acquire);
    if (rendered != m_blocksAnnounced) {
        m_blocksAnnounced = rendered;
        emit outputChanged();
    }
}

void ZMKernel::setDisplay(ZMDisplay* display)
{
    ZMDisplay* previous = m_displayItem;
    if (display) {
        display->inBuffer()->setSampleRate(sampleRate());
        display->outBuffer()->setSampleRate(sampleRate());
    }
    m_displayItem = display;
    m_display.store(display, std::memory_order_seq_cst);
    if (previous && previous != display) {
        disconnect(previous, &ZMDisplay::destroying, this, nullptr);
        // A block that took the previous item before the swap may still be
        // writing into it; wait for that block to finish.
        while (m_displayBusy.load(std::memory_order_seq_cst))
            std::this_thread::yield();
    }
    if (display && display != previous) {
        // The item detaches itself before its buffers go away.
        connect(display, &ZMDisplay::destroying, this, [this] { setDisplay(nullptr); }, Qt::DirectConnection);
    }
    emit displayChanged();
}
