#pragma once

// A smoothed control value: setTarget starts a ramp of `steps` calls of
// next() (interpolationTime ms at sampleRate), either linear (type 0) or along
// a logarithmic curve (type 1).
//
// Threads: setters and next() belong to the owner's thread; in the engine
// setTarget runs between blocks and next() on the render thread.
class IProperty
{
public:
    enum Type
    {
        Linear = 0,
        Logarithmic = 1
    };

    int sampleRate() const noexcept { return m_sampleRate; }
    void setSampleRate(int sampleRate) noexcept
    {
        m_sampleRate = sampleRate;
        update();
    }
    int interpolationTime() const noexcept { return m_interpolationTime; }
    // Values below 1 ms become 1 ms.
    void setInterpolationTime(int ms) noexcept
    {
        m_interpolationTime = ms < 1 ? 1 : ms;
        update();
    }
    int type() const noexcept { return m_type; }
    void setType(int type) noexcept
    {
        m_type = type;
        update();
    }
    // Recomputes the ramp length in samples from the rate and the time.
    void update() noexcept;

    int steps() const noexcept { return m_steps; }
    int remaining() const noexcept { return m_remaining; }
    float target() const noexcept { return m_target; }
    float stepSize() const noexcept { return m_step; }

    void setTarget(float v) noexcept
    {
        if (m_steps != 0) {
            m_target = v;
            m_step = (v - m_current) / static_cast<float>(m_steps);
            m_start = m_current;
            m_difference = v - m_current;
        } else {
            m_target = v;
            m_current = v;
            m_start = v;
        }
        m_remaining = m_steps;
        m_logIndex = 0;
    }

    // Jumps to v and stops any ramp.
    void setImmediate(float v) noexcept
    {
        m_current = v;
        m_start = v;
        m_remaining = 0;
    }

    float next() noexcept
    {
        if (m_type == Linear) {
            if (m_remaining > 0) {
                if ((m_target > m_current && m_step > 0.0f) || (m_current > m_target && m_step < 0.0f))
                    m_current += m_step;
                --m_remaining;
                if ((m_current >= m_target && m_step > 0.0f) || (m_target >= m_current && m_step < 0.0f))
                    m_current = m_target;
            }
        } else if (m_type == Logarithmic) {
            if (m_remaining > 0 && m_logIndex <= m_remaining)
                nextLogarithmic();
        }
        return m_current;
    }

    float value() const noexcept { return m_current; }

    // Whether next() may still change anything; while it returns false,
    // next() returns value() and an owner may take value() instead.
    bool ramping() const noexcept
    {
        if (m_type == Linear)
            return m_remaining > 0;
        if (m_type == Logarithmic)
            return m_remaining > 0 && m_logIndex <= m_remaining;
        return false;
    }

private:
    void nextLogarithmic() noexcept;

    float m_target = 0.0f;
    float m_current = 0.0f;
    float m_step = 0.0f;
    float m_start = 0.0f;
    float m_logFactor = -100.0f;
    float m_difference = 0.0f;
    int m_type = Linear;
    int m_remaining = 0;
    int m_interpolationTime = 20;
    int m_steps = 1;
    int m_logIndex = 0;
    int m_sampleRate = 44100;
};
