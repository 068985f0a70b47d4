#pragma once

#include "AAX_Description.h"
#include "AAX_HostABI.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

// The platform's description objects. A collection owns its descriptors,
// a descriptor its property maps. Every object reports its failures to the
// collection, which keeps the first one: a registration fails on it even
// when the plug-in dropped the code.
//
// Threads: the host's main thread.

class AAX_CCollection;

class AAX_CPropertyMap final : public AAX_IPropertyMap
{
public:
    AAX_Result AddProperty(AAX_CPropertyID property, AAX_CPropertyValue value) override;
    bool GetProperty(AAX_CPropertyID property, AAX_CPropertyValue* value) const override;
    const std::map<AAX_CPropertyID, AAX_CPropertyValue>& Values() const { return m_values; }

private:
    std::map<AAX_CPropertyID, AAX_CPropertyValue> m_values;
};

class AAX_CEffectDescriptor final : public AAX_IEffectDescriptor
{
public:
    explicit AAX_CEffectDescriptor(AAX_CCollection& collection) : m_collection(collection) {}

    AAX_Result AddName(const char* name) override;
    AAX_Result AddCategory(uint32_t category) override;
    AAX_IPropertyMap* NewPropertyMap() override;
    AAX_Result SetProperties(AAX_IPropertyMap* properties) override;
    AAX_Result AddProcPtr(void* procPtr, AAX_CProcPtrID kind) override;
    AAX_Result AddInstrumentConfiguration(const AAX_SInstrumentSetupInfo& setup) override;

    // A complete descriptor has a name, a configuration and a parameters factory.
    AAX_Result CheckComplete() const;

    // One configuration with its strings copied.
    struct Configuration
    {
        AAX_SInstrumentSetupInfo setup;
        std::string inputMIDINodeName;
        std::string globalMIDINodeName;
    };

    const std::vector<std::string>& Names() const { return m_names; }
    const std::vector<uint32_t>& Categories() const { return m_categories; }
    const AAX_CPropertyMap* Properties() const { return m_properties; }
    const std::vector<Configuration>& Configurations() const { return m_configurations; }
    void* ProcPtr(AAX_CProcPtrID kind) const;

private:
    AAX_Result Report(AAX_Result result);

    AAX_CCollection& m_collection;
    std::vector<std::string> m_names;
    std::vector<uint32_t> m_categories;
    std::vector<std::unique_ptr<AAX_CPropertyMap>> m_propertyMaps;
    const AAX_CPropertyMap* m_properties = nullptr;
    std::vector<Configuration> m_configurations;
    void* m_createParameters = nullptr;
    void* m_createGUI = nullptr;
};

class AAX_CCollection final : public AAX_ICollection
{
public:
    AAX_CCollection();
    ~AAX_CCollection() override;

    AAX_IEffectDescriptor* NewDescriptor() override;
    AAX_Result AddEffect(const char* effectID, AAX_IEffectDescriptor* descriptor) override;
    AAX_Result SetManufacturerName(const char* name) override;
    AAX_Result AddPackageName(const char* name) override;
    AAX_Result SetPackageVersion(uint32_t version) override;

    // The first failure of any object of this collection, or AAX_SUCCESS.
    AAX_Result FirstFailure() const { return m_firstFailure; }
    AAX_Result Report(AAX_Result result);

    struct Effect
    {
        std::string identifier;
        const AAX_CEffectDescriptor* descriptor;
    };
    const std::vector<Effect>& Effects() const { return m_effects; }

    // The description in the host interface's form; the pointers stay valid
    // while this collection lives and gains nothing.
    const AAXH_Description* HostDescription();

private:
    std::vector<std::unique_ptr<AAX_CEffectDescriptor>> m_descriptors;
    std::vector<Effect> m_effects;
    std::string m_manufacturer;
    std::vector<std::string> m_packageNames;
    uint32_t m_packageVersion = 0;
    AAX_Result m_firstFailure = AAX_SUCCESS;

    // Storage behind HostDescription().
    struct HostStorage;
    std::unique_ptr<HostStorage> m_host;
};
