// The effect description the host reads when it registers the module.

#include "AAX_CMonolithicParameters.h"
#include "AAX_CheckedResult.h"
#include "AAX_Description.h"
#include "AAX_Exports.h"
#include "ZELMGUI.h"
#include "ZELMParameters.h"

namespace {
constexpr const char* kEffectName = "ZELM";
constexpr const char* kEffectID = "com.corvessa.zelm.aax";
constexpr const char* kManufacturerName = "Corvessa";
constexpr const char* kPackageName = "ZELM";
constexpr uint32_t kPackageVersion = 1;

struct Configuration
{
    AAX_EStemFormat stems;
    AAX_CTypeID pluginID;
};
// Each row becomes one StaticDescribe call on the same descriptor, so plug-in IDs must differ
// between rows. The stereo row, for example, gives two channels in and two out.
constexpr Configuration kConfigurations[] = {
    {AAX_eStemFormat_Mono, AAX_FourCC("mono")},
    {AAX_eStemFormat_Stereo, AAX_FourCC("ster")},
};

AAX_SInstrumentSetupInfo setupFor(const Configuration& configuration)
{
    AAX_SInstrumentSetupInfo setup;
    setup.mInputStemFormat = configuration.stems;
    setup.mOutputStemFormat = configuration.stems;
    setup.mManufacturerID = AAX_FourCC("CRVS");
    setup.mProductID = AAX_FourCC("ZELM");
    setup.mPluginID = configuration.pluginID;
    setup.mAudiosuiteID = AAX_FourCC("none");
    setup.mCanBypass = true;
    // A MIDI input node that is never read; the global node is described
    // but not requested.
    setup.mNeedsInputMIDI = true;
    setup.mInputMIDINodeName = kEffectName;
    setup.mInputMIDIChannelMask = 0x0001;
    setup.mNeedsGlobalMIDI = false;
    setup.mGlobalMIDINodeName = "GlobalMIDI";
    setup.mGlobalMIDIEventMask = 0xffff;
    // RenderAudio reads the playing state and tempo through the transport node this requests.
    setup.mNeedsTransport = true;
    return setup;
}
} // namespace

AAX_Result GetEffectDescriptions(AAX_ICollection* collection)
{
    if (!collection)
        return AAX_ERROR_NULL_OBJECT;
    AAX_IEffectDescriptor* descriptor = collection->NewDescriptor();
    if (!descriptor)
        return AAX_ERROR_NULL_OBJECT;

    // Assigning an error code to an AAX_CheckedResult throws, so the first failing call abandons
    // the registration and the return at the end is reached only on success.
    AAX_CheckedResult result;
    result = descriptor->AddName(kEffectName);
    result = descriptor->AddCategory(AAX_ePlugInCategory_Delay);
    result = descriptor->AddCategory(AAX_ePlugInCategory_Modulation);
    for (const Configuration& configuration : kConfigurations)
        result = AAX_CMonolithicParameters::StaticDescribe(descriptor, setupFor(configuration));

    AAX_IPropertyMap* properties = descriptor->NewPropertyMap();
    if (!properties)
        return AAX_ERROR_NULL_OBJECT;
    // With multi-mono off, a stereo track is served by the stereo configuration, where one
    // instance renders both channels and shares one set of parameters between them.
    result = properties->AddProperty(AAX_eProperty_Constraint_MultiMonoSupport, 0);
    result = descriptor->SetProperties(properties);

    // The cast to void* drops the function's type, so the compiler cannot catch a changed
    // signature: both Create functions must stay static, take no arguments and return the AAX
    // interface pointer.
    result = descriptor->AddProcPtr(reinterpret_cast<void*>(&ZELMParameters::Create),
                                    kAAX_ProcPtrID_Create_EffectParameters);
    result =
        descriptor->AddProcPtr(reinterpret_cast<void*>(&ZELMGUI::Create), kAAX_ProcPtrID_Create_EffectGUI);
    // The effect is added only once its descriptor is filled in; the calls after this one describe
    // the package as a whole.
    result = collection->AddEffect(kEffectID, descriptor);
    result = collection->SetManufacturerName(kManufacturerName);
    result = collection->AddPackageName(kPackageName);
    result = collection->SetPackageVersion(kPackageVersion);
    return result;
}
