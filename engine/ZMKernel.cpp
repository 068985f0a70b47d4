#include "ZMKernel.h"

#include "IAudioBuffer.h"
#include "IConstants.h"
#include "ZMParameterTable.h"

#include <QMetaEnum>

#include <cmath>
#include <optional>
#include <thread>

static_assert(kZMParameterCount == ZMKernel::NumParameters, "one enum value per row of the table");

namespace {
constexpr float kMinimumRate = 0.005f;
constexpr float kMaximumRate = 20.0f;
constexpr float kInitialCrossover = 500.0f;
constexpr float kLevelHold = 0.977f;
// The largest input sample taken as sound (2^40, about 240 dB above full
// scale). Within it the crossover's high band stays within twice the
// chorus's ceiling, so no value in the DSP overflows, nor the sums of the
// squared mixes over a block of any length; beyond it, as for a NaN or an
// infinity, the effect hears silence and so is back to normal at once.
constexpr float kInputCeiling = IChorus::kSampleCeiling;

// std::fmax without the library call: the larger value, or the other one
// where one is NaN.
float larger(float a, float b)
{
    if (std::isnan(a))
        return b;
    if (std::isnan(b))
        return a;
    return a < b ? b : a;
}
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
    for (const ZMParameterSpec& parameter : kZMParameterTable)
        addParameter(parameter.id, QString::fromLatin1(parameter.name), parameter.defaultValue);
}

int ZMKernel::parameterSteps(int id) const
{
    const ZMParameterSpec* parameter = zmParameter(id);
    return parameter ? parameter->steps : 0;
}

QString ZMKernel::getParameterName(int id) const
{
    return QString::fromLatin1(QMetaEnum::fromType<Parameters>().valueToKey(id));
}

void ZMKernel::setSampleRate(int sampleRate)
{
    // The delay lines are resized here; a block in progress finishes first,
    // and blocks that start meanwhile pass their input through (a sample no
    // signal reaches is silence there too).
    std::lock_guard<std::mutex> configuring(m_configureMutex);
    m_configuring.store(true, std::memory_order_seq_cst);
    while (m_rendering.load(std::memory_order_seq_cst))
        std::this_thread::yield();

    IAudioObject::setSampleRate(sampleRate);
    if (IScopeDisplay* display = qobject_cast<IScopeDisplay*>(m_displayItem)) {
        display->inBuffer()->setSampleRate(sampleRate);
        display->outBuffer()->setSampleRate(sampleRate);
    }
    m_chorus.setSampleRate(sampleRate);
    for (IFilterRC* filter :
         {static_cast<IFilterRC*>(&m_lowPassLeft), static_cast<IFilterRC*>(&m_lowPassRight),
          static_cast<IFilterRC*>(&m_highPassLeft), static_cast<IFilterRC*>(&m_highPassRight)}) {
        filter->setSampleRate(sampleRate);
        filter->setCutoff(kInitialCrossover);
    }
    m_configuring.store(false, std::memory_order_release);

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

float ZMKernel::engineValue(int id, const QVariant& value) const
{
    return sanitizedValue(id, value.toFloat());
}

int ZMKernel::playedStep(int id, float value) noexcept
{
    switch (id) {
    case Mode:
        return static_cast<int>(value);
    case Sync:
        return value != 0.0f ? 1 : 0;
    case Waveform:
        return IChorus::waveformIndex(value);
    default:
        return -1;
    }
}

int ZMKernel::parameterStep(int id, const QVariant& value) const
{
    return playedStep(id, engineValue(id, value));
}

int ZMKernel::syncDivisionIndex(const QVariant& rate) const
{
    return ILFOscillator::syncedDivisionIndex(engineValue(Rate, rate), false);
}

QString ZMKernel::syncDivisionLabel(const QVariant& rate) const
{
    return QString::fromLatin1(IConstants::timeDivisionLabel(syncDivisionIndex(rate)));
}

int ZMKernel::waveformIndex(const QVariant& value) const
{
    return IChorus::waveformIndex(engineValue(Waveform, value));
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
        m_chorus.setMode(playedStep(Mode, v));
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
        m_chorus.setSync(playedStep(Sync, v) != 0);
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
    if (frames <= 0 || !outL || !inL) {
        applyPendingChanges();
        return;
    }

    // Held for the whole block: a thread that resizes the DSP state or
    // detaches the oscilloscope waits for the block to end.
    m_rendering.store(true, std::memory_order_seq_cst);
    if (m_configuring.load(std::memory_order_seq_cst)) {
        // The DSP is being set up for a new sample rate: pass the input
        // through and leave every DSP field alone, changes included.
        m_rendering.store(false, std::memory_order_release);
        passThrough(outL, outR, inL, inR, frames);
        return;
    }
    applyPendingChanges();

    IAudioBuffer* scopeIn = nullptr;
    IAudioBuffer* scopeOut = nullptr;
    if (IScopeDisplay* display = m_display.load(std::memory_order_seq_cst)) {
        scopeIn = display->inBuffer();
        scopeOut = display->outBuffer();
    }

    const IStereo::Floats sums =
        render(outL, outR, inL, mono() || !inR ? inL : inR, frames, muted(), scopeIn, scopeOut);
    m_rendering.store(false, std::memory_order_release);

    const float rmsL = std::sqrt(IStereo::left(sums) / static_cast<float>(frames));
    const float rmsR = std::sqrt(IStereo::right(sums) / static_cast<float>(frames));
    m_leftHold = larger(rmsL, kLevelHold * m_leftHold);
    m_rightHold = larger(rmsR, kLevelHold * m_rightHold);
    m_leftLevel.store(m_leftHold, std::memory_order_relaxed);
    m_rightLevel.store(m_rightHold, std::memory_order_relaxed);
    // Only this thread writes the count.
    m_blocksRendered.store(m_blocksRendered.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

void ZMKernel::passThrough(float* outL, float* outR, const float* inL, const float* inR, int frames) noexcept
{
    const float* srcR = mono() || !inR ? inL : inR;
    for (int i = 0; i < frames; ++i) {
        const float l = IStereo::withinOrZero(inL[i], kInputCeiling);
        const float r = IStereo::withinOrZero(srcR[i], kInputCeiling);
        if (outR) {
            outL[i] = l;
            outR[i] = r;
        } else {
            outL[i] = (l + r) * 0.5f;
        }
    }
}

// The per-frame work on stereo pairs (see IStereo.h), srcR being inL for a
// mono input, in chunks of three passes that follow the chorus's three
// steps (see IChorus::Block): the noise and the chorus's modulation; the
// crossover and the chorus's delay lines and filters; the chorus's output,
// the mix, the levels, the outputs and the scope. Returns the sums of the
// squared mixes, accumulated frame by frame in order.
IStereo::Floats ZMKernel::render(float* outL, float* outR, const float* inL, const float* srcR, int frames,
                                 bool muted, IAudioBuffer* scopeIn, IAudioBuffer* scopeOut) noexcept
{
    using namespace IStereo;
    constexpr int kChunk = IChorus::Block::kChunk;
    const Floats wet = splat(m_dryWet);
    const Floats dry = splat(1.0f - m_dryWet);
    INoise noise = m_noise; // a local copy stays in a register
    // The high-pass filters of the crossover always hold the low-pass
    // filters' cutoff and state (both are set together and step on the same
    // input), so one step of the low pass gives both bands, bit for bit:
    // high = x - low. The high-pass states are brought along afterwards.
    std::optional<IFilterRCPair> crossover(std::in_place, m_lowPassLeft, m_lowPassRight);
    IChorus::Block chorus(m_chorus);
    Floats sums = splat(0.0f);
    Floats high[kChunk];
    Floats low[kChunk];
    Floats mix[kChunk];

    for (int start = 0; start < frames; start += kChunk) {
        const int n = frames - start < kChunk ? frames - start : kChunk;
        for (int j = 0; j < n; ++j)
            chorus.modulate(j, noise.step());
        chorus.readAhead(n);
        for (int j = 0; j < n; ++j) {
            // A sample no signal reaches (beyond the ceiling, a NaN or an
            // infinity: a broken plug-in before this one) is silence here.
            // The ceiling bounds every value inside the DSP (see IChorus).
            const Floats x = withinOrZero(load(inL + start + j, srcR + start + j), kInputCeiling);
            const Floats lowBand = crossover->process(x);
            const Floats h = x - lowBand;
            high[j] = h;
            low[j] = lowBand;
            chorus.process(j, h);
        }
        for (int j = 0; j < n; ++j) {
            const Floats m = wet * chorus.output(j, high[j]) + dry * high[j] + low[j];
            mix[j] = m;
            sums = sums + m * m;
        }

        // The scope takes the input before an in-place output replaces it.
        float* const l = outL + start;
        if (scopeIn)
            for (int j = 0; j < n; ++j)
                scopeIn->write(withinOrZero(inL[start + j], kInputCeiling));
        if (outR) {
            float* const r = outR + start;
            const Floats silence = splat(0.0f);
            for (int j = 0; j < n; ++j)
                store(muted ? silence : mix[j], l + j, r + j);
        } else {
            for (int j = 0; j < n; ++j)
                l[j] = muted ? 0.0f : (left(mix[j]) + right(mix[j])) * 0.5f;
        }
        if (scopeOut)
            for (int j = 0; j < n; ++j)
                scopeOut->write(left(mix[j]));
    }
    m_noise = noise;
    crossover.reset();
    m_highPassLeft.setState(m_lowPassLeft.state());
    m_highPassRight.setState(m_lowPassRight.state());
    return sums;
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

void ZMKernel::setDisplay(QObject* item)
{
    IScopeDisplay* display = qobject_cast<IScopeDisplay*>(item);
    if (!display)
        item = nullptr;
    QObject* previous = m_displayItem;
    if (display) {
        display->inBuffer()->setSampleRate(sampleRate());
        display->outBuffer()->setSampleRate(sampleRate());
    }
    m_displayItem = item;
    m_display.store(display, std::memory_order_seq_cst);
    if (previous && previous != item) {
        disconnect(m_displayDestroying);
        // A block that took the previous item before the swap may still be
        // writing into it; wait for that block to finish.
        while (m_rendering.load(std::memory_order_seq_cst))
            std::this_thread::yield();
    }
    if (display && item != previous) {
        // The item detaches itself before its buffers go away.
        m_displayDestroying = connect(display->notifier(), &IScopeDisplayNotifier::destroying, this,
                                      &ZMKernel::detachDisplay, Qt::DirectConnection);
    }
    emit displayChanged();
}

void ZMKernel::detachDisplay()
{
    setDisplay(nullptr);
}
