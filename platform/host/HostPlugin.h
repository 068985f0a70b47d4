#pragma once

#include "AAX_HostABI.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

// The host's side of a plug-in module: loading it, its instances with their
// parameters and chunks, and its editors. Nothing here uses Qt; the module
// owns the process's Qt application.

// A loaded module. Modules are never unloaded.
class HostModule
{
public:
    // path: a bundle folder (<name>.aaxplugin) or the module file itself.
    static std::unique_ptr<HostModule> load(const std::string& path, std::string* error);

    const AAXH_Module& api() const { return *m_api; }
    const std::string& path() const { return m_path; }
    // Main thread. The module's description (run once by the module).
    AAX_Result describe(const AAXH_Description** description) const { return m_api->describe(description); }

private:
    std::string m_path;
    const AAXH_Module* m_api = nullptr;
};

// One recorded call into the plug-in, for reports.
struct HostCall
{
    std::string name;
    std::string argument;
    AAX_Result result = AAX_SUCCESS;
    std::string value;
};

// A change the plug-in asked the host to make (main thread).
struct HostPluginSet
{
    int32_t index;
    double value;
};

// One instance of one configuration, destroyed with this object.
class HostInstance
{
public:
    HostInstance(const HostModule& module, int32_t effect, int32_t configuration);
    ~HostInstance();
    HostInstance(const HostInstance&) = delete;
    HostInstance& operator=(const HostInstance&) = delete;

    // Main thread: create through the factory, then EffectInit.
    AAX_Result create();
    AAX_Result initialize(double sampleRate);

    AAXH_Instance* handle() const { return m_instance; }
    const AAXH_Module& api() const { return m_api; }
    const AAXH_Configuration& configuration() const { return m_configuration; }

    int32_t parameterCount() const;
    bool parameterInfo(int32_t index, AAXH_ParameterInfo* info) const;
    // An identifier or a decimal index; -1 when neither names a parameter.
    int32_t resolveParameter(const std::string& name) const;
    // Any host thread: host automation, delivered to the next render call.
    AAX_Result setParameter(int32_t index, double normalized);
    // Render thread.
    AAX_Result render(AAXH_Block* block) { return m_api.render(m_instance, block); }

    // Main thread. The chunk calls, each recorded in calls().
    // Saves chunk 0: GetNumberOfChunks, GetChunkIDFromIndex(0), GetChunkSize, GetChunk.
    AAX_Result saveChunk(std::string* data);
    // Restores chunk 0 from data (SetChunk); the restore itself may be queued
    // by the plug-in to its GUI thread.
    AAX_Result restoreChunk(const std::string& data);
    // The calls a host makes out of order: an index past the last, GetChunk
    // before GetChunkSize, an unknown identifier, comparisons.
    void probeChunks();
    AAX_Result numberOfChanges(int32_t* count);
    const std::vector<HostCall>& calls() const { return m_calls; }

    // Main thread: what the plug-in asked the host to set.
    const std::vector<HostPluginSet>& pluginSets() const { return m_pluginSets; }

private:
    static void onSetParameterRequested(void* context, AAXH_Instance* instance, int32_t index, double value);
    AAX_Result chunkID(AAX_CTypeID* id);
    std::vector<char> newChunk(AAX_CTypeID id, uint32_t dataSize) const;
    AAX_Result record(const char* name, std::string argument, AAX_Result result, std::string value = {});

    const AAXH_Module& m_api;
    int32_t m_effect;
    int32_t m_configurationIndex;
    AAXH_Configuration m_configuration;
    AAXH_Instance* m_instance = nullptr;
    std::vector<HostCall> m_calls;
    std::vector<HostPluginSet> m_pluginSets;
};

// One editor object of an instance, destroyed with this object.
class HostEditor
{
public:
    explicit HostEditor(HostInstance& instance) : m_instance(instance) {}
    ~HostEditor();
    HostEditor(const HostEditor&) = delete;
    HostEditor& operator=(const HostEditor&) = delete;

    // Main thread.
    AAX_Result create();
    AAX_Result attach(unsigned long x11Window);
    AAX_Result detach();
    AAX_Result viewSize(AAX_Point* size) const;
    AAX_Result timerWakeup();

private:
    HostInstance& m_instance;
    AAXH_Editor* m_editor = nullptr;
};

// "elck" for printable codes, the number in hex otherwise.
std::string fourCCText(AAX_CTypeID code);
// The text of a result code ("AAX_ERROR_NULL_OBJECT (-20004)").
std::string resultText(AAX_Result result);
