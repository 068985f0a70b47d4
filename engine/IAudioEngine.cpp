/*
 * Keeps the chosen devices and the input node; a device outside the engine's own lists clears the
 * choice instead of being stored.
 */
#include "IAudioEngine.h"

#include "IAudioManager.h"
#include "IAudioObject.h"

IAudioEngine::IAudioEngine(IAudioManager* manager) : QObject(manager), m_audioManager(manager) {}

IAudioEngine::~IAudioEngine() = default;

void IAudioEngine::setOutputDevice(IAudioDevice* device)
{
    m_outputDevice = m_outputDevices.contains(device) ? device : nullptr;
}

void IAudioEngine::setInputDevice(IAudioDevice* device)
{
    m_inputDevice = m_inputDevices.contains(device) ? device : nullptr;
}

void IAudioEngine::setInput(IAudioObject* input)
{
    m_input = input;
    // The node gets the rate held at this moment.
    if (input)
        input->setSampleRate(m_sampleRate);
}
