#pragma once

#include "IAudioEngine.h"

#include <RtAudio.h>

#include <QString>

#include <memory>
#include <string>
#include <vector>

class IAudioHost;
class IAudioObject;

// The audio engine of the stand-alone application: lists the computer's
// audio devices through RtAudio (the platform's default back end), opens
// one stream of 32-bit float samples on the chosen output and input
// devices, and on every stream callback advances the audio host and lets
// the audio manager's input node render the block.
//
// Threads. Everything but the stream callback runs on the GUI thread. The
// callback runs on RtAudio's audio thread and never allocates, locks or
// waits: start() hands it the host, the node, the channel counts and work
// buffers for the stream's block size, and nothing of that changes while
// the stream is open (changes of devices, rate or block size go through
// stop() and start()).
//
// Device lists. A scan keeps the object of a device that is still there
// (same name, channels and rates), so a chosen device survives a rescan;
// a device that has gone leaves the lists and the choice, and its object
// is deleted later.
class IAudioEngineRtAudio : public IAudioEngine
{
    Q_OBJECT

public:
    explicit IAudioEngineRtAudio(IAudioManager* manager);
    ~IAudioEngineRtAudio() override;

    // For IAudioManager::setStandaloneEngineFactory().
    static IAudioEngine* create(IAudioManager* manager);

    // The name a device is listed under: "Maker: Device" gives "Device",
    // "a:b:c" gives "b", a name without a colon is used whole (trimmed).
    static QString deviceName(const std::string& reported);

    void setOutputDevice(IAudioDevice* device) override;
    void setInputDevice(IAudioDevice* device) override;
    void updateAudioDevices() override;
    // Opens and starts the stream. A rate or block size the devices refuse
    // is replaced by one they accept (streamSampleRateChanged,
    // streamBufferSizeChanged). False when nothing could be opened; the
    // engine is then stopped and a later start() tries afresh.
    bool start() override;
    void stop() override;

private:
    friend int audioCallback(void* out, void* in, unsigned int frames, double streamTime,
                             RtAudioStreamStatus status, void* engine);

    // Audio thread.
    void render(float* out, const float* in, unsigned int frames) noexcept;
    void renderChunk(float* out, const float* in, int frames) noexcept;

    unsigned int chooseSampleRate(const RtAudio::StreamParameters* output,
                                  const RtAudio::StreamParameters* input) const;
    void closeStream();

    std::unique_ptr<RtAudio> m_rtaudio;
    RtAudio::StreamParameters m_outputParameters;
    RtAudio::StreamParameters m_inputParameters;
    RtAudio::StreamOptions m_options;

    // What the audio thread uses, set by start() before the stream starts.
    IAudioHost* m_streamHost = nullptr;
    IAudioObject* m_streamNode = nullptr;
    int m_streamOutputChannels = 0;      // 0, 1 or 2 interleaved channels
    int m_streamInputChannels = 0;       // 0, 1 or 2
    int m_chunkFrames = 0;               // capacity of the work buffers
    std::vector<float> m_interleavedOut; // output when the stream has none
    std::vector<float> m_interleavedIn;  // silence when the stream has no input
    std::vector<float> m_outL, m_outR, m_inL, m_inR;
};
