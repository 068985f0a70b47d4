#pragma once

#include <cstdint>

// Base of the small signal-processing units: a sample rate, a per-sample
// step and conversions between milliseconds and samples.
//
// Units are plain values owned by their user; setters and processing run on
// the thread that owns the unit (the render thread, or the GUI thread while no
// block is being processed).
class IAudioGenerator
{
public:
    IAudioGenerator() = default;
    IAudioGenerator(const IAudioGenerator&) = default;
    IAudioGenerator& operator=(const IAudioGenerator&) = default;
    virtual ~IAudioGenerator() = default;

    int sampleRate() const noexcept { return m_sampleRate; }
    virtual void setSampleRate(int sampleRate) { m_sampleRate = sampleRate; }

    // ms * sampleRate / 1000, truncated toward zero.
    int msToSamples(int ms) const noexcept
    {
        return static_cast<int>(static_cast<std::int64_t>(ms) * m_sampleRate / 1000);
    }
    // n * 1000 / sampleRate, truncated toward zero; 0 while the rate is 0.
    int samplesToMs(int n) const noexcept
    {
        return m_sampleRate == 0 ? 0 : static_cast<int>(static_cast<std::int64_t>(n) * 1000 / m_sampleRate);
    }
    float samplesToSecs(int n) const noexcept
    {
        return static_cast<float>(n) / static_cast<float>(m_sampleRate);
    }

    virtual float step() noexcept { return 0.0f; }
    virtual void step(float* left, float* right) noexcept
    {
        *left = 0.0f;
        *right = 0.0f;
    }

private:
    int m_sampleRate = 44100;
};
