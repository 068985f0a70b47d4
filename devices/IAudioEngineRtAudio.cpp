/*
 * Runs one RtAudio stream between the chosen devices and an audio node. A scan fills the maps from
 * RtAudio index to device, and the two setters look their device up there. start() turns the
 * choices into a stream and fixes the host, node, channel counts and buffers before the first
 * block. From then on audioCallback() hands each block to render(), which cuts it into pieces for
 * renderChunk(). A new choice of device takes effect only when a stream is next opened.
 */
#include "IAudioEngineRtAudio.h"

#include "IAudioDevice.h"
#include "IAudioHost.h"
#include "IAudioManager.h"
#include "IAudioObject.h"
#include "ProcessThreadCancel.h"

#include <QDebug>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {
// Work buffers hold at least this many frames; a longer callback is
// rendered in pieces of the buffers' size.
constexpr int kMinChunkFrames = 256;

// A quiet NaN with a payload of its own, written into the output before the
// node's interleaved form runs: an output still holding it was not written.
constexpr std::uint32_t kUnwritten = 0x7fc0ace5u;

// The marker must be compared by its bits, because a NaN is unequal even to itself and == on
// floats would never find it.
std::uint32_t bitsOf(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Copied bit for bit: converting the integer to float would give a large ordinary number instead
// of the NaN.
float unwrittenSample()
{
    float value;
    std::memcpy(&value, &kUnwritten, sizeof value);
    return value;
}

bool contains(const std::vector<unsigned int>& rates, unsigned int rate)
{
    return std::find(rates.begin(), rates.end(), rate) != rates.end();
}

// RtAudio's asynchronous errors; they only leave a message.
void errorCallback(RtAudioError::Type type, const std::string& message)
{
    qDebug() << "RtAudio error:" << QString::fromStdString(message) << "type:" << int(type);
}
} // namespace

int audioCallback(void* out, void* in, unsigned int frames, double streamTime, RtAudioStreamStatus status,
                  void* engine)
{
    Q_UNUSED(streamTime);
    Q_UNUSED(status);
    // hold() and release() bracket the whole render, and release() takes what hold() returned, so
    // a return between them would break the pair.
    const int cancelState = ProcessThreadCancel::hold();
    // The casts rely on start() having opened the stream with RTAUDIO_FLOAT32 and with this engine
    // as the user pointer.
    static_cast<IAudioEngineRtAudio*>(engine)->render(static_cast<float*>(out), static_cast<const float*>(in),
                                                      frames);
    ProcessThreadCancel::release(cancelState);
    // Zero tells RtAudio to keep the stream running; other values end it.
    return 0;
}

IAudioEngineRtAudio::IAudioEngineRtAudio(IAudioManager* manager) : IAudioEngine(manager)
{
    m_options.flags = RTAUDIO_SCHEDULE_REALTIME;
    m_options.numberOfBuffers = 0;
    m_options.priority = 0;
    // RtAudio's constructor can throw. m_rtaudio is then null, and scanning, starting and closing
    // return at once, so the engine exists but opens nothing.
    try {
        m_rtaudio = std::make_unique<RtAudio>(RtAudio::UNSPECIFIED);
        m_rtaudio->showWarnings(true);
    } catch (const RtAudioError& error) {
        error.printMessage();
        m_rtaudio.reset();
    }
}

IAudioEngineRtAudio::~IAudioEngineRtAudio()
{
    stop();
    // Members are destroyed in reverse order of declaration, so the work buffers would go before
    // m_rtaudio. Resetting it here ends RtAudio while the buffers its callback uses still exist.
    m_rtaudio.reset();
}

IAudioEngine* IAudioEngineRtAudio::create(IAudioManager* manager)
{
    return new IAudioEngineRtAudio(manager);
}

QString IAudioEngineRtAudio::deviceName(const std::string& reported)
{
    const QString text = QString::fromStdString(reported);
    const QStringList parts = text.split(QLatin1Char(':'));
    // When the second part is blank, as in "Maker:", the whole trimmed text is returned, so the
    // result is empty only if the reported text is blank.
    const QString name = parts.size() > 1 ? parts.at(1).trimmed() : text.trimmed();
    return name.isEmpty() ? text.trimmed() : name;
}

void IAudioEngineRtAudio::setOutputDevice(IAudioDevice* device)
{
    // A reverse lookup in the last scan gives the index RtAudio knows the device by. A null
    // device, or one that scan did not list, gives -1 and clears the choice.
    const int index = device ? m_outputDevicesById.key(device, -1) : -1;
    if (index < 0) {
        m_outputDevice = nullptr;
        return;
    }
    m_outputParameters.deviceId = unsigned(index);
    // At most two channels are opened, the most renderChunk() handles: an eight-channel device
    // gets 2, a mono one 1.
    m_outputParameters.nChannels = unsigned(std::min(2, device->numOutputChannels()));
    m_outputParameters.firstChannel = 0;
    m_outputDevice = device;
}

void IAudioEngineRtAudio::setInputDevice(IAudioDevice* device)
{
    const int index = device ? m_inputDevicesById.key(device, -1) : -1;
    if (index < 0) {
        m_inputDevice = nullptr;
        return;
    }
    // The channel fields are left alone here; start() reads them from the device, as its input
    // entry stands at that moment.
    m_inputParameters.deviceId = unsigned(index);
    m_inputDevice = device;
}

void IAudioEngineRtAudio::updateAudioDevices()
{
    if (!m_rtaudio)
        return;

    // Objects of the last scan, to be kept where their device is still there.
    QList<IAudioDevice*> previous = m_outputDevicesById.values();
    // A device with both inputs and outputs sits in both maps but may enter this list only once.
    // removeOne() below takes out a single entry, so a second one would be left over and the
    // device deleted while still in use.
    for (IAudioDevice* device : qAsConst(m_inputDevicesById))
        if (!previous.contains(device))
            previous << device;

    QMap<int, IAudioDevice*> outputs;
    QMap<int, IAudioDevice*> inputs;
    IAudioDevice* defaultOutput = nullptr;
    IAudioDevice* defaultInput = nullptr;
    const auto deviceCount = [this]() -> unsigned int {
        try {
            return m_rtaudio->getDeviceCount();
        } catch (const RtAudioError& error) {
            error.printMessage();
            return 0;
        }
    };
    // The count is read again after each device: devices come and go.
    for (unsigned int i = 0; i < deviceCount(); ++i) {
        RtAudio::DeviceInfo info;
        try {
            info = m_rtaudio->getDeviceInfo(i);
        } catch (const RtAudioError& error) {
            // The device went away between counting and asking.
            error.printMessage();
            continue;
        }
        // Skipped entries still use up their index, so the map keys may have gaps; they stay
        // RtAudio's own indices.
        if (info.outputChannels == 0 && info.inputChannels == 0)
            continue;

        const QString name = deviceName(info.name);
        QStringList rates;
        for (unsigned int rate : info.sampleRates)
            rates << QStringLiteral("%1").arg(rate);
        const int numInputs = int(info.inputChannels);
        const int numOutputs = int(info.outputChannels);

        IAudioDevice* device = nullptr;
        for (IAudioDevice* old : qAsConst(previous)) {
            if (old->name() == name && old->numInputChannels() == numInputs &&
                old->numOutputChannels() == numOutputs && old->sampleRates() == rates) {
                device = old;
                break;
            }
        }
        // A matched object leaves the list, so two identical devices cannot share one object: the
        // second finds the next old object or gets a new one. Whatever remains at the end has
        // gone.
        if (device)
            previous.removeOne(device);
        else
            device = new IAudioDevice(this, name, rates, numInputs, numOutputs);
        // Set for kept objects too, since a device can move to another index when one before it is
        // unplugged.
        device->setId(int(i));

        if (numOutputs > 0)
            outputs.insert(int(i), device);
        if (numInputs > 0)
            inputs.insert(int(i), device);
        if (info.isDefaultOutput && numOutputs > 0)
            defaultOutput = device;
        if (info.isDefaultInput && numInputs > 0)
            defaultInput = device;
    }

    // The maps must be replaced before the setters run below, because those search them; with the
    // old maps a kept choice would get its former index.
    m_outputDevicesById = outputs;
    m_inputDevicesById = inputs;
    m_outputDevices = outputs.values();
    m_inputDevices = inputs.values();
    m_defaultOutputDevice = defaultOutput;
    m_defaultInputDevice = defaultInput;
    // A kept choice follows its device to its new index; a gone one is dropped.
    setOutputDevice(m_outputDevice);
    setInputDevice(m_inputDevice);
    // The choices no longer point at these objects by now, and deleteLater() leaves them alive
    // until control returns to the event loop.
    for (IAudioDevice* gone : qAsConst(previous))
        gone->deleteLater();
}

// Tries the requested rate, then each side's preferred rate with the output first, then the listed
// rates by their distance from the request. The first one acceptable to both sides wins.
unsigned int IAudioEngineRtAudio::chooseSampleRate(const RtAudio::StreamParameters* output,
                                                   const RtAudio::StreamParameters* input) const
{
    std::vector<std::vector<unsigned int>> supported;
    std::vector<unsigned int> preferred;
    for (const RtAudio::StreamParameters* side : {output, input}) {
        if (!side)
            continue;
        try {
            const RtAudio::DeviceInfo info = m_rtaudio->getDeviceInfo(side->deviceId);
            if (!info.sampleRates.empty())
                supported.push_back(info.sampleRates);
            if (info.preferredSampleRate > 0)
                preferred.push_back(info.preferredSampleRate);
        } catch (const RtAudioError&) {
            // Opening the stream reports it.
        }
    }
    // A device that lists no rates is taken to accept any.
    const auto acceptable = [&](unsigned int rate) {
        // Zero is refused, so without a requested rate the choice moves on to the preferred ones.
        // all_of() over no lists is true, so any positive request passes when neither side lists
        // rates.
        return rate > 0 &&
               std::all_of(supported.begin(), supported.end(),
                           [rate](const std::vector<unsigned int>& rates) { return contains(rates, rate); });
    };

    const unsigned int requested = m_sampleRate > 0 ? unsigned(m_sampleRate) : 0;
    if (acceptable(requested))
        return requested;
    for (unsigned int rate : preferred)
        if (acceptable(rate))
            return rate;
    std::vector<unsigned int> candidates;
    for (const auto& rates : supported)
        candidates.insert(candidates.end(), rates.begin(), rates.end());
    // Nearest first, and the higher rate on a tie: for a request of 46050, both 44100 and 48000
    // are 1950 away and 48000 is tried first. The distance subtracts the smaller from the larger
    // because unsigned values would wrap below zero.
    std::sort(candidates.begin(), candidates.end(), [requested](unsigned int a, unsigned int b) {
        const auto distance = [requested](unsigned int r) {
            return r > requested ? r - requested : requested - r;
        };
        return distance(a) < distance(b) || (distance(a) == distance(b) && a > b);
    });
    for (unsigned int rate : candidates)
        if (acceptable(rate))
            return rate;
    // Reached when no rate suits both sides, for example an output listing only 48000 and an input
    // listing only 44100. openStream() then decides about the request.
    return requested;
}

bool IAudioEngineRtAudio::start()
{
    if (m_running)
        return true;
    if (!m_rtaudio)
        return false;

    // A side left null is not opened, so an output-only or input-only stream is possible.
    RtAudio::StreamParameters* output = nullptr;
    RtAudio::StreamParameters* input = nullptr;
    if (m_audioManager->hasAudioOutput() && m_outputDevice)
        output = &m_outputParameters;
    if (m_audioManager->hasAudioInput() && m_inputDevice) {
        // An input entry that is no longer valid gives no input side.
        const int channels = m_inputDevice->inputChannelCount();
        if (channels > 0) {
            m_inputParameters.nChannels = unsigned(channels);
            m_inputParameters.firstChannel = unsigned(m_inputDevice->firstInputChannel());
            input = &m_inputParameters;
        }
    }
    if (!output && !input) {
        qDebug() << "Audio engine: no output or input device to open";
        return false;
    }

    const unsigned int rate = chooseSampleRate(output, input);
    // RtAudio may write another block size back through the pointer, so the buffers are sized only
    // after opening. Zero asks it for the smallest size it allows.
    unsigned int frames = unsigned(std::max(0, m_bufferSize));
    try {
        m_rtaudio->openStream(output, input, RTAUDIO_FLOAT32, rate, &frames, &audioCallback, this, &m_options,
                              &errorCallback);
    } catch (const RtAudioError& error) {
        error.printMessage();
        return m_running != 0;
    }
    if (!m_rtaudio->isStreamOpen())
        return false;

    // Everything the audio thread needs, before its first block.
    m_streamHost = m_audioManager->host();
    m_streamOutputChannels = output ? int(output->nChannels) : 0;
    m_streamInputChannels = input ? int(input->nChannels) : 0;
    // A block of 64 frames still gets buffers for 256, and one of 1024 gets 1024.
    m_chunkFrames = std::max(int(frames), kMinChunkFrames);
    const std::size_t chunk = std::size_t(m_chunkFrames);
    // Two samples per frame whatever the stream's channel counts, since these stand in for stereo
    // buffers.
    m_interleavedOut.assign(2 * chunk, 0.0f);
    m_interleavedIn.assign(2 * chunk, 0.0f);
    for (std::vector<float>* buffer : {&m_outL, &m_outR, &m_inL, &m_inR})
        buffer->assign(chunk, 0.0f);
    // The rate in use replaces the requested one, so a later start() asks for this one. It is
    // stored before the signal so that receivers already read the new value.
    if (int(rate) != m_sampleRate) {
        m_sampleRate = int(rate);
        emit streamSampleRateChanged(m_sampleRate);
    }
    if (int(frames) != m_bufferSize) {
        m_bufferSize = int(frames);
        emit streamBufferSizeChanged(m_bufferSize);
    }
    // Taken after the manager has given the node the stream's rate.
    m_streamNode = m_audioManager->input();

    try {
        // Comes after all the stream fields are set, because the callback can run before this call
        // returns.
        m_rtaudio->startStream();
    } catch (const RtAudioError& error) {
        error.printMessage();
    }
    // This covers both an exception above and a stream that did not start without one. stop()
    // would do nothing here, as m_running is still 0.
    if (!m_rtaudio->isStreamRunning()) {
        // Closed, so that the next start() can open a stream again.
        closeStream();
        return false;
    }
    m_running = 1;
    return true;
}

void IAudioEngineRtAudio::stop()
{
    if (!m_running)
        return;
    closeStream();
    m_running = 0;
}

void IAudioEngineRtAudio::closeStream()
{
    if (!m_rtaudio)
        return;
    try {
        // Asked first because RtAudio reports a warning when told to close without an open stream.
        if (m_rtaudio->isStreamOpen())
            m_rtaudio->closeStream();
    } catch (const RtAudioError& error) {
        error.printMessage();
    }
}

void IAudioEngineRtAudio::render(float* out, const float* in, unsigned int frames) noexcept
{
    // The host moves on once per callback with the full frame count, before any piece is rendered;
    // updating it per piece would count a split block several times.
    if (m_streamHost) {
        _IAudioHostTransportInfo transport;
        transport.frames = int(frames);
        m_streamHost->update(transport);
    }
    const unsigned int chunk = unsigned(m_chunkFrames);
    // With buffers of 256 frames, a callback of 1000 is rendered as 256, 256, 256 and 232. start()
    // makes the chunk at least 256, so the loop always advances.
    for (unsigned int done = 0; done < frames; done += chunk) {
        const unsigned int n = std::min(frames - done, chunk);
        // Offsets count samples, not frames: at frame 256 a stereo pointer moves on by 512. A
        // missing side stays null, which renderChunk() tests for.
        renderChunk(out ? out + std::size_t(done) * unsigned(m_streamOutputChannels) : nullptr,
                    in ? in + std::size_t(done) * unsigned(m_streamInputChannels) : nullptr, int(n));
    }
}

// The node is not asked which form it supports; its output shows it. If the interleaved call
// leaves every marker in place, the same frames are rendered again through the split call. Without
// a node the output is silence.
void IAudioEngineRtAudio::renderChunk(float* out, const float* in, int frames) noexcept
{
    const int outChannels = m_streamOutputChannels;
    const int inChannels = m_streamInputChannels;
    const std::size_t samples = std::size_t(frames);
    IAudioObject* node = m_streamNode;
    if (!node) {
        if (out)
            std::fill_n(out, samples * std::size_t(outChannels), 0.0f);
        return;
    }

    // The node's interleaved form first (two output channels per frame).
    if (outChannels != 1) {
        float* target = out ? out : m_interleavedOut.data();
        float* source = const_cast<float*>(in);
        if (!source) {
            source = m_interleavedIn.data();
            // Cleared for every piece, because the node gets a writable pointer and may have
            // changed the buffer last time.
            std::fill_n(source, 2 * samples, 0.0f);
        }
        const float unwritten = unwrittenSample();
        std::fill_n(target, 2 * samples, unwritten);
        node->processInterleaved(target, source, frames);
        bool written = false;
        // One changed sample is enough. A node that writes silence counts as well, since the bits
        // of 0.0f differ from the marker's.
        for (std::size_t i = 0; i < 2 * samples && !written; ++i)
            written = bitsOf(target[i]) != kUnwritten;
        if (written) {
            // A node may fill only part of the block, such as the left channel. The markers left
            // over are NaNs and must not reach the device, so they become silence.
            std::replace_if(
                target, target + 2 * samples, [](float v) { return bitsOf(v) == kUnwritten; }, 0.0f);
            return;
        }
    }

    // Otherwise the split form, on de-interleaved copies.
    float* inL = m_inL.data();
    // The right input is null unless the stream has two input channels, so the node must expect
    // that.
    float* inR = inChannels == 2 ? m_inR.data() : nullptr;
    if (!in) {
        std::fill_n(inL, samples, 0.0f);
    } else if (inChannels == 2) {
        for (std::size_t i = 0; i < samples; ++i) {
            inL[i] = in[2 * i];
            inR[i] = in[2 * i + 1];
        }
    } else {
        std::copy_n(in, samples, inL);
    }
    float* outL = m_outL.data();
    float* outR = outChannels == 1 ? nullptr : m_outR.data();
    // Cleared so that a node which writes nothing here either gives silence and not the previous
    // piece again.
    std::fill_n(outL, samples, 0.0f);
    if (outR)
        std::fill_n(outR, samples, 0.0f);
    node->processSplit(outL, outR, inL, inR, frames);
    // An input-only stream ends here: the node has had its input and there is nowhere to copy the
    // result.
    if (!out)
        return;
    if (outChannels == 2) {
        for (std::size_t i = 0; i < samples; ++i) {
            out[2 * i] = outL[i];
            out[2 * i + 1] = outR[i];
        }
    } else {
        // The stream is mono here, so the left channel alone is the output.
        std::copy_n(outL, samples, out);
    }
}
