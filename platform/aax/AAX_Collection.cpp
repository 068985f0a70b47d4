/*
 * Gathers what a plug-in package says about its effects and turns it into the flat, pointer-based
 * description the host reads. Descriptors are created by the collection, filled in, and then
 * registered with AddEffect, which accepts only complete ones. Refused input is reported to the
 * collection, which keeps the first failure. HostDescription builds the flat records on demand and
 * caches them; changes made through the collection drop that cache, and with it the pointers
 * handed out earlier.
 */
#include "AAX_Collection.h"

#include <algorithm>

namespace {

bool isEmpty(const char* text)
{
    return !text || !*text;
}

// Accepts 1 to AAXH_MAX_CHANNELS channels, both ends included, so a format that counts as 0
// channels is refused.
bool validStem(AAX_EStemFormat format)
{
    const int32_t channels = AAX_StemChannelCount(format);
    return channels >= 1 && channels <= AAXH_MAX_CHANNELS;
}

} // namespace

// ---------------------------------------------------------------- property map

AAX_Result AAX_CPropertyMap::AddProperty(AAX_CPropertyID property, AAX_CPropertyValue value)
{
    // The last write wins: adding a property with 1 and then with 2 leaves 2.
    m_values[property] = value;
    return AAX_SUCCESS;
}

bool AAX_CPropertyMap::GetProperty(AAX_CPropertyID property, AAX_CPropertyValue* value) const
{
    const auto it = m_values.find(property);
    if (it == m_values.end())
        return false;
    // A null value pointer is allowed and turns the call into a test for presence.
    if (value)
        *value = it->second;
    return true;
}

// ---------------------------------------------------------------- descriptor

AAX_Result AAX_CEffectDescriptor::Report(AAX_Result result)
{
    // Passing the code to the collection makes the failure outlast a caller that ignores the
    // return value.
    return m_collection.Report(result);
}

AAX_Result AAX_CEffectDescriptor::AddName(const char* name)
{
    if (isEmpty(name))
        return Report(AAX_ERROR_INVALID_ARGUMENT);
    m_names.emplace_back(name);
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectDescriptor::AddCategory(uint32_t category)
{
    if (category == AAX_ePlugInCategory_None)
        return Report(AAX_ERROR_INVALID_ARGUMENT);
    // A repeated category counts as success but is stored once, in the position of its first
    // mention.
    if (std::find(m_categories.begin(), m_categories.end(), category) == m_categories.end())
        m_categories.push_back(category);
    return AAX_SUCCESS;
}

AAX_IPropertyMap* AAX_CEffectDescriptor::NewPropertyMap()
{
    // Each map sits in its own heap allocation, so the returned pointer stays valid when the
    // vector grows. The descriptor keeps ownership.
    m_propertyMaps.push_back(std::make_unique<AAX_CPropertyMap>());
    return m_propertyMaps.back().get();
}

AAX_Result AAX_CEffectDescriptor::SetProperties(AAX_IPropertyMap* properties)
{
    if (!properties)
        return Report(AAX_ERROR_NULL_OBJECT);
    // Only a map made by this descriptor is accepted, which ties the map's lifetime to the
    // descriptor's. The pointer is compared and not dereferenced, and the match also yields the
    // concrete type without a cast.
    const auto owned = std::find_if(m_propertyMaps.begin(), m_propertyMaps.end(),
                                    [properties](const auto& map) { return map.get() == properties; });
    if (owned == m_propertyMaps.end())
        return Report(AAX_ERROR_INVALID_ARGUMENT);
    m_properties = owned->get();
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectDescriptor::AddProcPtr(void* procPtr, AAX_CProcPtrID kind)
{
    if (!procPtr)
        return Report(AAX_ERROR_NULL_OBJECT);
    // A second pointer of the same kind replaces the first.
    switch (kind) {
    case kAAX_ProcPtrID_Create_EffectParameters:
        m_createParameters = procPtr;
        return AAX_SUCCESS;
    case kAAX_ProcPtrID_Create_EffectGUI:
        m_createGUI = procPtr;
        return AAX_SUCCESS;
    default:
        return Report(AAX_ERROR_INVALID_ARGUMENT);
    }
}

AAX_Result AAX_CEffectDescriptor::AddInstrumentConfiguration(const AAX_SInstrumentSetupInfo& setup)
{
    if (!validStem(setup.mInputStemFormat) || !validStem(setup.mOutputStemFormat) || setup.mPluginID == 0)
        return Report(AAX_ERROR_INVALID_ARGUMENT);
    // Plug-in IDs must differ within this descriptor: with 10 and 11 present, another 11 is
    // refused whatever its stems are.
    const bool duplicate =
        std::any_of(m_configurations.begin(), m_configurations.end(),
                    [&](const auto& config) { return config.setup.mPluginID == setup.mPluginID; });
    if (duplicate)
        return Report(AAX_ERROR_INVALID_ARGUMENT);

    // The node names are copied into strings before their pointers are cleared below; a null name
    // becomes empty text.
    Configuration config{setup, setup.mInputMIDINodeName ? setup.mInputMIDINodeName : "",
                         setup.mGlobalMIDINodeName ? setup.mGlobalMIDINodeName : ""};
    // The copied record must not point at the caller's storage.
    config.setup.mInputMIDINodeName = nullptr;
    config.setup.mGlobalMIDINodeName = nullptr;
    config.setup.mMeterIDs = nullptr;
    config.setup.mAuxOutputStemNames = nullptr;
    config.setup.mAuxOutputStemFormats = nullptr;
    m_configurations.push_back(std::move(config));
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectDescriptor::CheckComplete() const
{
    // The editor factory is not required, so an effect without its own editor still counts as
    // complete.
    if (m_names.empty() || m_configurations.empty() || !m_createParameters)
        return AAX_ERROR_INVALID_STATE;
    return AAX_SUCCESS;
}

void* AAX_CEffectDescriptor::ProcPtr(AAX_CProcPtrID kind) const
{
    if (kind == kAAX_ProcPtrID_Create_EffectParameters)
        return m_createParameters;
    if (kind == kAAX_ProcPtrID_Create_EffectGUI)
        return m_createGUI;
    return nullptr;
}

// ---------------------------------------------------------------- collection

struct AAX_CCollection::HostStorage
{
    // Arrays behind one flat effect record. The record holds raw pointers into them, so they have
    // to live as long as the description.
    struct Effect
    {
        std::vector<const char*> names;
        std::vector<AAXH_Property> properties;
        std::vector<AAXH_Configuration> configurations;
    };
    std::vector<Effect> effectStorage;
    std::vector<AAXH_Effect> effects;
    std::vector<const char*> packageNames;
    AAXH_Description description{};
};

AAX_CCollection::AAX_CCollection() = default;
AAX_CCollection::~AAX_CCollection() = default;

AAX_Result AAX_CCollection::Report(AAX_Result result)
{
    // Later failures are returned but do not replace the first. Handing the code back unchanged
    // lets callers report and return in one statement.
    if (m_firstFailure == AAX_SUCCESS)
        m_firstFailure = result;
    return result;
}

AAX_IEffectDescriptor* AAX_CCollection::NewDescriptor()
{
    m_descriptors.push_back(std::make_unique<AAX_CEffectDescriptor>(*this));
    return m_descriptors.back().get();
}

AAX_Result AAX_CCollection::AddEffect(const char* effectID, AAX_IEffectDescriptor* descriptor)
{
    if (!descriptor)
        return Report(AAX_ERROR_NULL_OBJECT);
    if (isEmpty(effectID))
        return Report(AAX_ERROR_INVALID_ARGUMENT);
    const auto owned = std::find_if(m_descriptors.begin(), m_descriptors.end(),
                                    [descriptor](const auto& d) { return d.get() == descriptor; });
    if (owned == m_descriptors.end())
        return Report(AAX_ERROR_INVALID_ARGUMENT);
    // Both halves must be new: the same identifier with another descriptor is refused, and so is
    // the same descriptor under another identifier.
    const bool duplicate = std::any_of(m_effects.begin(), m_effects.end(), [&](const Effect& effect) {
        return effect.identifier == effectID || effect.descriptor == descriptor;
    });
    if (duplicate)
        return Report(AAX_ERROR_INVALID_ARGUMENT);
    // Completeness is judged at this moment, so names, configurations and the parameters factory
    // have to be added before this call.
    if (const AAX_Result complete = (*owned)->CheckComplete(); complete != AAX_SUCCESS)
        return Report(complete);
    m_effects.push_back({effectID, owned->get()});
    // The cached description points into the strings held here, and growing the vector can move
    // them, so it is dropped and rebuilt on the next request.
    m_host.reset();
    return AAX_SUCCESS;
}

AAX_Result AAX_CCollection::SetManufacturerName(const char* name)
{
    if (isEmpty(name))
        return Report(AAX_ERROR_INVALID_ARGUMENT);
    m_manufacturer = name;
    m_host.reset();
    return AAX_SUCCESS;
}

AAX_Result AAX_CCollection::AddPackageName(const char* name)
{
    if (isEmpty(name))
        return Report(AAX_ERROR_INVALID_ARGUMENT);
    m_packageNames.emplace_back(name);
    m_host.reset();
    return AAX_SUCCESS;
}

AAX_Result AAX_CCollection::SetPackageVersion(uint32_t version)
{
    m_packageVersion = version;
    m_host.reset();
    return AAX_SUCCESS;
}

const AAXH_Description* AAX_CCollection::HostDescription()
{
    // Repeated calls return the same pointer until a change through the collection resets the
    // cache.
    if (m_host)
        return &m_host->description;

    auto host = std::make_unique<HostStorage>();
    // Sized once up front, so the elements do not move while the flat records are being pointed at
    // their arrays.
    host->effectStorage.resize(m_effects.size());
    for (size_t e = 0; e < m_effects.size(); ++e) {
        const AAX_CEffectDescriptor& descriptor = *m_effects[e].descriptor;
        HostStorage::Effect& storage = host->effectStorage[e];
        for (const std::string& name : descriptor.Names())
            storage.names.push_back(name.c_str());
        // A descriptor without a property map is valid and ends up with a property count of 0.
        if (descriptor.Properties()) {
            for (const auto& [id, value] : descriptor.Properties()->Values())
                storage.properties.push_back({id, value});
        }
        for (const AAX_CEffectDescriptor::Configuration& config : descriptor.Configurations()) {
            const AAX_SInstrumentSetupInfo& s = config.setup;
            // Zero-initialized, so a field not assigned below reaches the host as zero.
            AAXH_Configuration c{};
            c.inputStemFormat = s.mInputStemFormat;
            c.outputStemFormat = s.mOutputStemFormat;
            c.manufacturerID = s.mManufacturerID;
            c.productID = s.mProductID;
            c.pluginID = s.mPluginID;
            c.audioSuiteID = s.mAudiosuiteID;
            c.canBypass = s.mCanBypass;
            c.needsInputMIDI = s.mNeedsInputMIDI;
            // Taken from the descriptor's own string, because the pointer in the copied setup was
            // cleared when the configuration was added.
            c.inputMIDINodeName = config.inputMIDINodeName.c_str();
            c.inputMIDIChannelMask = s.mInputMIDIChannelMask;
            c.needsGlobalMIDI = s.mNeedsGlobalMIDI;
            c.globalMIDINodeName = config.globalMIDINodeName.c_str();
            c.globalMIDIEventMask = s.mGlobalMIDIEventMask;
            c.numAdditionalInputMIDINodes = s.mNumAdditionalInputMIDINodes;
            c.needsTransport = s.mNeedsTransport;
            c.numMeters = s.mNumMeters;
            c.numAuxOutputStems = s.mNumAuxOutputStems;
            c.hybridInputStemFormat = s.mHybridInputStemFormat;
            c.hybridOutputStemFormat = s.mHybridOutputStemFormat;
            c.wantsSideChain = s.mWantsSideChain;
            storage.configurations.push_back(c);
        }

        AAXH_Effect effect{};
        effect.identifier = m_effects[e].identifier.c_str();
        // The array addresses are taken only after the loops above have finished, since a
        // push_back can reallocate. Two names and three configurations give a nameCount of 2 and a
        // configurationCount of 3.
        effect.names = storage.names.data();
        effect.nameCount = int32_t(storage.names.size());
        effect.categories = descriptor.Categories().data();
        effect.categoryCount = int32_t(descriptor.Categories().size());
        effect.properties = storage.properties.data();
        effect.propertyCount = int32_t(storage.properties.size());
        effect.configurations = storage.configurations.data();
        effect.configurationCount = int32_t(storage.configurations.size());
        // The host is told only whether a factory exists; the pointer itself stays here and is
        // fetched through ProcPtr.
        effect.hasParametersFactory = descriptor.ProcPtr(kAAX_ProcPtrID_Create_EffectParameters) != nullptr;
        effect.hasEditorFactory = descriptor.ProcPtr(kAAX_ProcPtrID_Create_EffectGUI) != nullptr;
        host->effects.push_back(effect);
    }
    for (const std::string& name : m_packageNames)
        host->packageNames.push_back(name.c_str());

    AAXH_Description& d = host->description;
    d.manufacturerName = m_manufacturer.c_str();
    d.packageNames = host->packageNames.data();
    d.packageNameCount = int32_t(host->packageNames.size());
    d.packageVersion = m_packageVersion;
    // Read after the last effect was appended, for the same reason as the arrays inside each
    // effect.
    d.effects = host->effects.data();
    d.effectCount = int32_t(host->effects.size());
    // Moving the unique_ptr hands over ownership without moving the storage, so the pointers just
    // set stay valid. Because this comes last, an exception during the build leaves no half-filled
    // cache behind.
    m_host = std::move(host);
    return &m_host->description;
}
