/*
 * Forwards the connection manager's two remote MIDI signals to the MIDI manager; Qt drops the
 * links when either object is destroyed.
 */
#include "RemoteMidiLink.h"

#include "IConnectionManager.h"
#include "IMidiManager.h"

void linkRemoteMidi(IConnectionManager* connections, IMidiManager* midi)
{
    QObject::connect(connections, &IConnectionManager::remoteMidiAdded, midi, &IMidiManager::remoteMidiAdded);
    QObject::connect(connections, &IConnectionManager::remoteMidiRemoved, midi,
                     &IMidiManager::remoteMidiRemoved);
}
