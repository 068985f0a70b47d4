#pragma once

#include <QList>
#include <QMap>
#include <QObject>

class IAudioDevice;
class IAudioManager;
class IAudioObject;

// The audio engine interface with an inert implementation: no devices, and
// start() fails. A hosted plug-in uses it as it is (the host drives the
// audio graph); the stand-alone engine derives from it.
//
// GUI thread only.
class IAudioEngine : public QObject
{
    Q_OBJECT

public:
    explicit IAudioEngine(IAudioManager* manager);
    ~IAudioEngine() override;

    IAudioManager* audioManager() const { return m_audioManager; }

    virtual void setOutputDevice(IAudioDevice* device);
    virtual void setInputDevice(IAudioDevice* device);
    virtual void updateAudioDevices() {}
    virtual bool updateAudioDevicesFinished() { return false; }
    virtual void updateAndroidAudioDevices(int id, QString name, bool input, QList<int> sampleRates,
                                           int channels)
    {
    }
    virtual void activate() { start(); }
    virtual void suspend() { stop(); }
    virtual bool start() { return false; }
    virtual void stop() {}

    // Stores the node and gives it the engine's sample rate.
    void setInput(IAudioObject* input);
    IAudioObject* input() const { return m_input; }
    bool running() const { return m_running != 0; }
    int bufferSize() const { return m_bufferSize; }
    void setBufferSize(int bufferSize) { m_bufferSize = bufferSize; }
    int sampleRate() const { return m_sampleRate; }
    void setSampleRate(int sampleRate) { m_sampleRate = sampleRate; }

    QList<IAudioDevice*> outputDevices() const { return m_outputDevices; }
    QList<IAudioDevice*> inputDevices() const { return m_inputDevices; }
    IAudioDevice* defaultInputDevice() const { return m_defaultInputDevice; }
    IAudioDevice* defaultOutputDevice() const { return m_defaultOutputDevice; }
    IAudioDevice* inputDevice() const { return m_inputDevice; }
    IAudioDevice* outputDevice() const { return m_outputDevice; }

signals:
    // The devices accepted another rate or block size than the one asked
    // for; the stream runs with this one. Emitted by start() before the
    // stream's first block, so receivers may retune the graph.
    void streamSampleRateChanged(int sampleRate);
    void streamBufferSizeChanged(int bufferSize);

protected:
    int m_bufferSize = 0;
    int m_sampleRate = 0;
    int m_running = 0;
    IAudioObject* m_input = nullptr;
    IAudioManager* m_audioManager = nullptr;
    QMap<int, IAudioDevice*> m_outputDevicesById;
    QMap<int, IAudioDevice*> m_inputDevicesById;
    QList<IAudioDevice*> m_outputDevices;
    QList<IAudioDevice*> m_inputDevices;
    IAudioDevice* m_defaultInputDevice = nullptr;
    IAudioDevice* m_defaultOutputDevice = nullptr;
    IAudioDevice* m_inputDevice = nullptr;
    IAudioDevice* m_outputDevice = nullptr;
};
