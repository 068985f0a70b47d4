#pragma once

class IAudioHost;

// A node of the audio graph. It knows its sample rate, the node that feeds
// it, the node it feeds and the audio host (transport and clock); by default
// it forwards processing to its input. None of the pointers is owned.
//
// Processing runs on the render thread; the setters run on the GUI thread
// while no block is being processed.
class IAudioObject
{
public:
    IAudioObject() = default;
    IAudioObject(const IAudioObject&) = delete;
    IAudioObject& operator=(const IAudioObject&) = delete;
    virtual ~IAudioObject() = default;

    int sampleRate() const { return m_sampleRate; }
    IAudioObject* input() const { return m_input; }
    IAudioObject* output() const { return m_output; }
    IAudioHost* host() const { return m_host; }

    virtual void setSampleRate(int sampleRate) { m_sampleRate = sampleRate; }
    virtual void setInput(IAudioObject* input) { m_input = input; }
    virtual void setOutput(IAudioObject* output) { m_output = output; }
    virtual void setHost(IAudioHost* host) { m_host = host; }

    // Outputs come before inputs. A null right channel means that channel is absent.
    virtual void processInterleaved(float* out, float* in, int frames)
    {
        if (m_input)
            m_input->processInterleaved(out, in, frames);
    }
    virtual void processSplit(float* outL, float* outR, float* inL, float* inR, int frames)
    {
        if (m_input)
            m_input->processSplit(outL, outR, inL, inR, frames);
    }

private:
    int m_sampleRate = 44100;
    IAudioObject* m_input = nullptr;
    IAudioObject* m_output = nullptr;
    IAudioHost* m_host = nullptr;
};
