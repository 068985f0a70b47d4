/*
 * Builds the selectable channel entries from plain channel counts, and later parses the chosen
 * entry's text back into a channel count and a zero-based first channel.
 */
#include "IAudioDevice.h"

IAudioDevice::IAudioDevice(QObject* parent, const QString& name, const QStringList& sampleRates,
                           int inputChannels, int outputChannels)
    : QObject(parent), m_numInputChannels(inputChannels), m_numOutputChannels(outputChannels), m_name(name),
      m_sampleRates(sampleRates)
{
    for (int channel = 1; channel <= inputChannels; ++channel)
        m_inputChannels << QStringLiteral("%1").arg(channel);
    // Four inputs give 1, 2, 3, 4, 1/2, 3/4; an odd last channel gets no pair.
    for (int channel = 1; channel + 1 <= inputChannels; channel += 2)
        m_inputChannels << QStringLiteral("%1/%2").arg(channel).arg(channel + 1);
    for (int channel = 1; channel + 1 <= outputChannels; channel += 2)
        m_outputChannels << QStringLiteral("%1/%2").arg(channel).arg(channel + 1);
}

void IAudioDevice::setInputChannel(int index)
{
    // Stored unchecked; the getters below test it.
    m_inputChannel = index;
    emit inputChannelChanged();
}

int IAudioDevice::inputChannelCount() const
{
    if (!validInputChannel())
        return 0;
    return m_inputChannels.at(m_inputChannel).split(QLatin1Char('/')).size() == 2 ? 2 : 1;
}

int IAudioDevice::firstInputChannel() const
{
    // 0 also means the first channel, so inputChannelCount() tells the two apart. Entry "3/4"
    // gives 2.
    if (!validInputChannel())
        return 0;
    return m_inputChannels.at(m_inputChannel).section(QLatin1Char('/'), 0, 0).toInt() - 1;
}
