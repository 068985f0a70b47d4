#pragma once

#include "IAudioObject.h"

#include <QObject>
#include <QPointer>
#include <QQmlListProperty>
#include <QStringList>

class IAudioDevice;
class IAudioEngine;
class IAudioHost;
class IControllerInterface;
#include "ISettings.h"

// The root of an instance's audio graph: owns the audio host and one audio
// engine, holds the declared capabilities, the sample rate and buffer size
// and the node that produces the sound (its input), and presents the
// engine's devices to QML. A hosted manager gets the inert engine, since the
// plug-in host drives processing.
//
// GUI thread only; the render thread reads host() and the input node.
class IAudioManager : public QObject, public IAudioObject
{
    Q_OBJECT
    /// Frames per block of the engine (0 without engine).
    Q_PROPERTY(int bufferSize READ bufferSize WRITE setBufferSize NOTIFY bufferSizeChanged)
    /// The manager's sample rate in Hz.
    Q_PROPERTY(int sampleRate READ sampleRate WRITE setSampleRate NOTIFY sampleRateChanged)
    Q_PROPERTY(IAudioDevice* outputDevice READ outputDevice WRITE setOutputDevice NOTIFY outputDeviceChanged)
    Q_PROPERTY(IAudioDevice* inputDevice READ inputDevice WRITE setInputDevice NOTIFY inputDeviceChanged)
    Q_PROPERTY(IAudioDevice* defaultOutputDevice READ defaultOutputDevice NOTIFY defaultOutputDeviceChanged)
    Q_PROPERTY(IAudioDevice* defaultInputDevice READ defaultInputDevice NOTIFY defaultInputDeviceChanged)
    Q_PROPERTY(
        QQmlListProperty<IAudioDevice> outputDevices READ outputDevicesList NOTIFY outputDevicesChanged)
    Q_PROPERTY(QQmlListProperty<IAudioDevice> inputDevices READ inputDevicesList NOTIFY inputDevicesChanged)
    /// Names of the output devices in list order.
    Q_PROPERTY(QStringList outputDevicesNames READ outputDevicesNames NOTIFY outputDevicesChanged)
    /// Names of the input devices in list order.
    Q_PROPERTY(QStringList inputDevicesNames READ inputDevicesNames NOTIFY inputDevicesChanged)
    /// Output entries of the chosen output device.
    Q_PROPERTY(QStringList outputChannels READ outputChannels NOTIFY outputChannelsChanged)
    /// Input entries of the chosen input device.
    Q_PROPERTY(QStringList inputChannels READ inputChannels NOTIFY inputChannelsChanged)
    /// A flag for the user interface; setting it starts or stops nothing.
    Q_PROPERTY(bool running READ running WRITE setRunning NOTIFY runningChanged)
    /// Chosen entry of the input device's inputChannels.
    Q_PROPERTY(int inputChannel READ inputChannel WRITE setInputChannel NOTIFY inputChannelChanged)
    /// The audio host (transport and clock).
    Q_PROPERTY(IAudioHost* host READ host CONSTANT)

public:
    enum Capability
    {
        AudioOutput = 2,
        AudioInput = 4,
        MidiOutput = 8,
        MidiInput = 16,
        Effect = 32,
        Instrument = 64
    };
    Q_ENUM(Capability)

    explicit IAudioManager(QObject* parent = nullptr, int hostType = 0, int sampleRate = 44100,
                           int bufferSize = 512);
    ~IAudioManager() override;

    // Makes the engine of a manager that is not hosted (the stand-alone
    // engine on the computer's audio devices lives in a higher library,
    // which registers it here). Without a factory such a manager gets the
    // inert engine. GUI thread; affects managers constructed afterwards.
    using EngineFactory = IAudioEngine* (*)(IAudioManager* manager);
    static void setStandaloneEngineFactory(EngineFactory factory);

    // The most recently constructed audio manager; null once it is destroyed.
    static IAudioManager* instance();

    IAudioEngine* engine() const { return m_engine; }
    // The controller that made this manager (its QObject parent), or null
    // when the parent is no controller.
    IControllerInterface* controller() const;
    // The settings whose backgroundAudio the manager follows (not owned; the
    // controller passes its own once it has made them).
    ISettings* settings() const { return m_settings; }
    void setSettings(ISettings* settings);
    IAudioHost* host() const;

    void initialize(int capabilities);
    int capabilities() const { return m_capabilities; }
    bool hasAudioOutput() const { return m_capabilities & AudioOutput; }
    bool hasAudioInput() const { return m_capabilities & AudioInput; }
    bool hasMidiOutput() const { return m_capabilities & MidiOutput; }
    bool hasMidiInput() const { return m_capabilities & MidiInput; }
    bool isEffect() const { return m_capabilities & Effect; }
    bool isInstrument() const { return m_capabilities & Instrument; }
    bool backgroundAudio() const;

    void updateAudioDevices();
    void suspend();
    void activate();

    int bufferSize() const;
    bool running() const { return m_running; }
    void setRunning(bool running);
    int inputChannel() const;
    void setInputChannel(int channel);

    IAudioDevice* defaultInputDevice() const;
    IAudioDevice* defaultOutputDevice() const;
    IAudioDevice* inputDevice() const;
    IAudioDevice* outputDevice() const;
    void setOutputDevice(IAudioDevice* device);
    void setInputDevice(IAudioDevice* device);
    QStringList outputDevicesNames() const;
    QStringList inputDevicesNames() const;
    QStringList outputChannels() const;
    QStringList inputChannels() const;

    // Restarts a running engine around the change, since the engine hands
    // the node to its audio thread when it starts.
    void setInput(IAudioObject* input) override;

    Q_INVOKABLE void setBufferSize(int bufferSize);
    // Reaches the audio host, the input node and the engine (restarted when running).
    Q_INVOKABLE void setSampleRate(int sampleRate) override;
    Q_INVOKABLE bool start();
    Q_INVOKABLE void stop();
    Q_INVOKABLE void updateAndroidAudioDevices(int id, QString name, bool input, QList<int> sampleRates,
                                               int channels);
    Q_INVOKABLE void updateAudioDevicesFinished();

signals:
    void bufferSizeChanged();
    void sampleRateChanged();
    void defaultInputDeviceChanged();
    void defaultOutputDeviceChanged();
    void inputDeviceChanged();
    void outputDeviceChanged();
    void outputDevicesChanged();
    void inputDevicesChanged();
    void inputChannelsChanged();
    void outputChannelsChanged();
    void inputChannelChanged();
    void runningChanged();

private:
    QQmlListProperty<IAudioDevice> outputDevicesList();
    QQmlListProperty<IAudioDevice> inputDevicesList();
    // Runs change with the engine stopped when it is running.
    template <typename Change> void withEngineStopped(Change change);
    // The stream runs at another rate than asked for: the graph follows it.
    void adoptStreamSampleRate(int sampleRate);

    QPointer<ISettings> m_settings;
    bool m_running = false;
    int m_capabilities = 0;
    IAudioEngine* m_engine = nullptr;
};
