#pragma once

class IConnectionManager;
class IMidiManager;

// Lets a MIDI manager follow the companion-app connections: while a
// connection is the active one, its two directions are listed as RemoteMidi
// devices under the connection's name (and follow it when the peer renames
// the connection); they go when it stops being active. Output to them is
// handed to the connection without waiting or allocating (see
// IConnection::sendMidi), so it may come from any thread.
//
// GUI thread: both objects live there.
void linkRemoteMidi(IConnectionManager* connections, IMidiManager* midi);
