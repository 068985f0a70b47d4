#pragma once

#include "AAX.h"

class AAX_ICollection;
class AAX_IEffectParameters;
class AAX_IEffectGUI;

// What a plug-in module provides to the platform.
//
// The effect description: the platform's module entry calls it once, on
// the host's main thread, when the host first asks for the description.
// Returning a failure code (or having any platform call fail) fails the
// registration.
AAX_Result GetEffectDescriptions(AAX_ICollection* collection);

// The factories handed to AAX_IEffectDescriptor::AddProcPtr must have
// exactly these types (return the interface pointer, not the subclass):
//
//     static AAX_IEffectParameters* Create();  // kAAX_ProcPtrID_Create_EffectParameters
//     static AAX_IEffectGUI* Create();         // kAAX_ProcPtrID_Create_EffectGUI
//
// They run on the host's main thread; the host owns the returned object.
using AAX_CreateEffectParametersProc = AAX_IEffectParameters* (*)();
using AAX_CreateEffectGUIProc = AAX_IEffectGUI* (*)();
