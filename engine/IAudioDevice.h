#pragma once

#include <QObject>
#include <QStringList>

// One audio device of the computer: its name, sample rates and the
// selectable input entries (single channels and stereo pairs) and output
// entries (stereo pairs). Created by the stand-alone engine.
class IAudioDevice : public QObject
{
    Q_OBJECT
    /// The device's name.
    Q_PROPERTY(QString name READ name CONSTANT)
    /// Supported sample rates as decimal texts.
    Q_PROPERTY(QStringList sampleRates READ sampleRates CONSTANT)
    /// Selectable input entries: "1", "2", … then the pairs "1/2", "3/4", …
    Q_PROPERTY(QStringList inputChannels READ inputChannels CONSTANT)
    /// Selectable output entries: the pairs "1/2", "3/4", …
    Q_PROPERTY(QStringList outputChannels READ outputChannels CONSTANT)
    /// Index of the chosen entry of inputChannels.
    Q_PROPERTY(int inputChannel READ inputChannel WRITE setInputChannel NOTIFY inputChannelChanged)
    /// Channels of the chosen input entry: 1, 2, or 0 when none is valid.
    Q_PROPERTY(int inputChannelCount READ inputChannelCount NOTIFY inputChannelChanged)

public:
    IAudioDevice(QObject* parent, const QString& name, const QStringList& sampleRates, int inputChannels,
                 int outputChannels);

    int id() const { return m_id; }
    void setId(int id) { m_id = id; }
    QString name() const { return m_name; }
    QStringList sampleRates() const { return m_sampleRates; }
    QStringList inputChannels() const { return m_inputChannels; }
    QStringList outputChannels() const { return m_outputChannels; }
    int numInputChannels() const { return m_numInputChannels; }
    int numOutputChannels() const { return m_numOutputChannels; }
    int inputChannel() const { return m_inputChannel; }
    void setInputChannel(int index);
    int inputChannelCount() const;
    // The zero-based first channel of the chosen input entry.
    int firstInputChannel() const;

signals:
    void nameChanged();
    void sampleRatesChanged();
    void inputChannelsChanged();
    void outputChannelsChanged();
    void inputChannelChanged();

private:
    bool validInputChannel() const { return m_inputChannel >= 0 && m_inputChannel < m_inputChannels.size(); }

    int m_id = 0;
    int m_numInputChannels = 0;
    int m_numOutputChannels = 0;
    int m_inputChannel = 0;
    QString m_name;
    QStringList m_sampleRates;
    QStringList m_inputChannels;
    QStringList m_outputChannels;
};
