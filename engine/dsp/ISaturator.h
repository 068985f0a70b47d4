#pragma once

#include "IAudioGenerator.h"

// A saturator stage: holds a bias and, for now, no processing of its own
// (its step is the generator's silent default).
class ISaturator : public IAudioGenerator
{
public:
    ~ISaturator() override = default;

    float bias() const noexcept { return m_bias; }
    void setBias(float bias) noexcept { m_bias = bias; }

private:
    float m_bias = 0.0f;
};
