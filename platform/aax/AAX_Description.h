#pragma once

#include "AAX.h"

// The objects through which a plug-in describes its effects when the host
// registers the module (GetEffectDescriptions, see AAX_Exports.h). They are
// created and owned by the platform; every call returns a result code and
// the first failing one also fails the registration.
//
// Threads: the host's main thread, once per process, before any instance.

// One configuration of an effect: its stems, identifiers and host services.
// Everything not set stays off or zero.
struct AAX_SInstrumentSetupInfo
{
    AAX_EStemFormat mInputStemFormat = AAX_eStemFormat_Mono;
    AAX_EStemFormat mOutputStemFormat = AAX_eStemFormat_Mono;
    AAX_CTypeID mManufacturerID = 0;
    AAX_CTypeID mProductID = 0;
    AAX_CTypeID mPluginID = 0;
    AAX_CTypeID mAudiosuiteID = 0;
    bool mCanBypass = false;

    bool mNeedsInputMIDI = false;
    const char* mInputMIDINodeName = nullptr;
    uint32_t mInputMIDIChannelMask = 0;
    bool mNeedsGlobalMIDI = false;
    const char* mGlobalMIDINodeName = nullptr;
    uint32_t mGlobalMIDIEventMask = 0;
    int32_t mNumAdditionalInputMIDINodes = 0;

    bool mNeedsTransport = false;

    int32_t mNumMeters = 0;
    const AAX_CTypeID* mMeterIDs = nullptr;
    int32_t mNumAuxOutputStems = 0;
    const char* const* mAuxOutputStemNames = nullptr;
    const AAX_EStemFormat* mAuxOutputStemFormats = nullptr;
    AAX_EStemFormat mHybridInputStemFormat = AAX_eStemFormat_None;
    AAX_EStemFormat mHybridOutputStemFormat = AAX_eStemFormat_None;
    bool mWantsSideChain = false;
};

// Numbered effect properties.
class AAX_IPropertyMap
{
public:
    virtual ~AAX_IPropertyMap() = default;
    // Adds the property or replaces its value.
    virtual AAX_Result AddProperty(AAX_CPropertyID property, AAX_CPropertyValue value) = 0;
    // False when the property is not in the map.
    virtual bool GetProperty(AAX_CPropertyID property, AAX_CPropertyValue* value) const = 0;
};

// One effect: names, categories, configurations, properties and factories.
class AAX_IEffectDescriptor
{
public:
    virtual ~AAX_IEffectDescriptor() = default;
    virtual AAX_Result AddName(const char* name) = 0;
    virtual AAX_Result AddCategory(uint32_t category) = 0;
    // A new map owned by this descriptor; null only when out of memory.
    virtual AAX_IPropertyMap* NewPropertyMap() = 0;
    // The effect-wide properties: a map this descriptor made.
    virtual AAX_Result SetProperties(AAX_IPropertyMap* properties) = 0;
    // kind: kAAX_ProcPtrID_Create_EffectParameters or kAAX_ProcPtrID_Create_EffectGUI.
    virtual AAX_Result AddProcPtr(void* procPtr, AAX_CProcPtrID kind) = 0;
    // One configuration; AAX_CMonolithicParameters::StaticDescribe calls it.
    virtual AAX_Result AddInstrumentConfiguration(const AAX_SInstrumentSetupInfo& setup) = 0;
};

// The module's whole description: its effects and its package.
class AAX_ICollection
{
public:
    virtual ~AAX_ICollection() = default;
    // A new descriptor owned by this collection; null only when out of memory.
    virtual AAX_IEffectDescriptor* NewDescriptor() = 0;
    // Registers a complete descriptor (name, a configuration and a
    // parameters factory) under a unique identifier.
    virtual AAX_Result AddEffect(const char* effectID, AAX_IEffectDescriptor* descriptor) = 0;
    virtual AAX_Result SetManufacturerName(const char* name) = 0;
    virtual AAX_Result AddPackageName(const char* name) = 0;
    virtual AAX_Result SetPackageVersion(uint32_t version) = 0;
};
