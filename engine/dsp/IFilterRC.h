#pragma once

#include "IAudioGenerator.h"
#include "IStereo.h"

// One-pole RC low-pass: state += c * (x - state) with
// c = 1 - exp(-2 pi cutoff / sampleRate). The state is kept in double.
//
// Threads: the owner's; processing on the render thread, configuration
// between blocks.
class IFilterRC : public IAudioGenerator
{
public:
    ~IFilterRC() override = default;

    // Stores the rate and recomputes the coefficient from the stored cutoff.
    void setSampleRate(int sampleRate) override
    {
        IAudioGenerator::setSampleRate(sampleRate);
        update();
    }

    float cutoff() const noexcept { return m_cutoff; }
    void setCutoff(float hz) noexcept
    {
        m_cutoff = hz;
        update();
    }
    void update() noexcept;

    double coefficient() const noexcept { return m_coefficient; }
    double state() const noexcept { return m_state; }

    void charge(float x) noexcept { m_state = static_cast<double>(x) / m_coefficient; }
    void discharge() noexcept { m_state = 0.0; }
    // Puts back a state stepped elsewhere (see IFilterRCPair).
    void setState(double state) noexcept { m_state = state; }

    // One low-pass step; the high-pass output is x - process(x).
    float process(float x) noexcept
    {
        m_state = m_state - m_state * m_coefficient + static_cast<double>(x) * m_coefficient;
        return static_cast<float>(m_state);
    }

private:
    double m_state = 0.0;
    double m_coefficient = 0.0;
    float m_cutoff = 0.0f;
};

// The high-pass companion: the owner forms x - process(x).
class IFilterRCHP : public IFilterRC
{
public:
    ~IFilterRCHP() override = default;
};

// Two filters stepped side by side, the left in lane 0 and the right in
// lane 1, with the arithmetic of IFilterRC::process on each lane (see
// IStereo.h for why the results are the same bit for bit). It works on
// copies of the two states, which stay in registers during a block, and
// writes them back when it goes out of scope; nothing else may step the two
// filters meanwhile.
//
// Threads: the render thread, for the length of one block.
class IFilterRCPair
{
public:
    IFilterRCPair(IFilterRC& left, IFilterRC& right) noexcept
        : m_left(left), m_right(right), m_state(IStereo::doubles(left.state(), right.state())),
          m_coefficient(IStereo::doubles(left.coefficient(), right.coefficient()))
    {
    }
    ~IFilterRCPair()
    {
        m_left.setState(IStereo::left(m_state));
        m_right.setState(IStereo::right(m_state));
    }
    IFilterRCPair(const IFilterRCPair&) = delete;
    IFilterRCPair& operator=(const IFilterRCPair&) = delete;

    // One low-pass step on each side; the high-pass output is x - process(x).
    IStereo::Floats process(IStereo::Floats x) noexcept
    {
        m_state = m_state - m_state * m_coefficient + IStereo::widen(x) * m_coefficient;
        return IStereo::narrow(m_state);
    }

private:
    IFilterRC& m_left;
    IFilterRC& m_right;
    IStereo::Doubles m_state;
    IStereo::Doubles m_coefficient;
};
