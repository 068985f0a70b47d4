// zelm-host describe: the module's description and, after EffectInit of one
// stereo instance (the first configuration when there is none), its host
// parameters, as JSON on stdout.

#include "Commands.h"
#include "JsonWriter.h"
#include "MainLoop.h"
#include "Options.h"

#include <cstdio>
#include <utility>

namespace {

// Looks for an exact match in the table. Any other value gives null, which writeEffect() takes as
// the sign to write the code as text instead.
const char* categoryName(uint32_t category)
{
    static const std::pair<uint32_t, const char*> kNames[] = {
        {AAX_ePlugInCategory_EQ, "EQ"},
        {AAX_ePlugInCategory_Dynamics, "Dynamics"},
        {AAX_ePlugInCategory_PitchShift, "PitchShift"},
        {AAX_ePlugInCategory_Reverb, "Reverb"},
        {AAX_ePlugInCategory_Delay, "Delay"},
        {AAX_ePlugInCategory_Modulation, "Modulation"},
        {AAX_ePlugInCategory_Harmonic, "Harmonic"},
    };
    for (const auto& [code, name] : kNames) {
        if (code == category)
            return name;
    }
    return nullptr;
}

// Adds one key with a nested object to the object the caller has open, and leaves that outer
// object open. The channel count is derived from the format, so the two cannot disagree.
void writeStem(JsonWriter& json, const char* key, AAX_EStemFormat format)
{
    json.key(key);
    json.beginObject();
    json.key("format");
    json.value(int32_t(format));
    json.key("channels");
    json.value(AAX_StemChannelCount(format));
    json.endObject();
}

// Writes one complete object, so the caller must have an array open, as writeEffect() does. Each
// key must be followed at once by its value or by the object that is its value.
void writeConfiguration(JsonWriter& json, const AAXH_Configuration& c)
{
    json.beginObject();
    json.key("pluginID");
    json.value(fourCCText(c.pluginID));
    json.key("manufacturerID");
    json.value(fourCCText(c.manufacturerID));
    json.key("productID");
    json.value(fourCCText(c.productID));
    json.key("audioSuiteID");
    json.value(fourCCText(c.audioSuiteID));
    writeStem(json, "inputStem", c.inputStemFormat);
    writeStem(json, "outputStem", c.outputStemFormat);
    json.key("canBypass");
    // The comparison hands the writer a bool instead of the integer flag; the other flags here are
    // treated the same way, while counts and masks stay numbers.
    json.value(c.canBypass != 0);
    json.key("needsTransport");
    json.value(c.needsTransport != 0);
    json.key("inputMIDI");
    json.beginObject();
    json.key("requested");
    json.value(c.needsInputMIDI != 0);
    json.key("name");
    json.value(c.inputMIDINodeName);
    json.key("channelMask");
    json.value(c.inputMIDIChannelMask);
    json.endObject();
    json.key("globalMIDI");
    json.beginObject();
    json.key("requested");
    json.value(c.needsGlobalMIDI != 0);
    json.key("name");
    json.value(c.globalMIDINodeName);
    json.key("eventMask");
    json.value(c.globalMIDIEventMask);
    json.endObject();
    json.key("additionalInputMIDINodes");
    json.value(c.numAdditionalInputMIDINodes);
    json.key("auxOutputStems");
    json.value(c.numAuxOutputStems);
    json.key("meters");
    json.value(c.numMeters);
    json.key("hybridInputStem");
    json.value(int32_t(c.hybridInputStemFormat));
    json.key("hybridOutputStem");
    json.value(int32_t(c.hybridOutputStemFormat));
    json.key("sideChain");
    json.value(c.wantsSideChain != 0);
    json.endObject();
}

// Uses only the static description, so it works for effects that are never instantiated. Each list
// follows its count field, and a count of zero leaves an empty array.
void writeEffect(JsonWriter& json, const AAXH_Effect& e)
{
    json.beginObject();
    json.key("identifier");
    json.value(e.identifier);
    json.key("names");
    json.beginArray();
    for (int32_t i = 0; i < e.nameCount; ++i)
        json.value(e.names[i]);
    json.endArray();
    json.key("categories");
    json.beginArray();
    for (int32_t i = 0; i < e.categoryCount; ++i) {
        if (const char* name = categoryName(e.categories[i]))
            json.value(name);
        else
            json.value(fourCCText(e.categories[i]));
    }
    json.endArray();
    // Properties are an array of id and value pairs, not an object keyed by id, so their order is
    // kept and a repeated id would still show each of its values.
    json.key("properties");
    json.beginArray();
    for (int32_t i = 0; i < e.propertyCount; ++i) {
        json.beginObject();
        json.key("id");
        json.value(e.properties[i].id);
        json.key("value");
        json.value(e.properties[i].value);
        json.endObject();
    }
    json.endArray();
    json.key("parametersFactory");
    json.value(e.hasParametersFactory != 0);
    json.key("editorFactory");
    json.value(e.hasEditorFactory != 0);
    json.key("configurations");
    json.beginArray();
    for (int32_t i = 0; i < e.configurationCount; ++i)
        writeConfiguration(json, e.configurations[i]);
    json.endArray();
    json.endObject();
}

// The index is the one the host used to read the parameter, passed in because the order of the
// array alone would leave it implicit.
void writeParameter(JsonWriter& json, int32_t index, const AAXH_ParameterInfo& p)
{
    json.beginObject();
    json.key("index");
    json.value(index);
    json.key("identifier");
    json.value(p.identifier);
    json.key("name");
    json.value(p.name);
    json.key("default");
    json.valueFloat(float(p.defaultValue));
    json.key("steps");
    json.value(p.numberOfSteps);
    json.key("type");
    // Every type other than continuous is reported as discrete.
    json.value(p.type == AAX_eParameterType_Continuous ? "continuous" : "discrete");
    json.key("automatable");
    json.value(p.automatable != 0);
    json.key("synchronized");
    json.value(p.synchronized != 0);
    json.key("display");
    json.value(p.defaultText);
    json.endObject();
}

} // namespace

// Describes all effects first, then starts an instance of the first one to read its parameters.
// The JSON is built in memory and printed in the last step, so an early return prints no partial
// document.
int runDescribe(const std::string& modulePath, int argc, char** argv)
{
    Options options;
    std::string error;
    double rate = 0;
    // The rate is read only if parsing succeeded, since || stops at the first failure. Without the
    // option it is 44100, and it must lie between 1000 and 768000.
    if (!options.parse(argc, argv, 3, {{"rate", true}}, &error) ||
        !options.number("rate", 44100.0, 1000.0, 768000.0, &rate, &error))
        return fail(kExitUsage, error);

    // Declared before the instance, so it is destroyed after it: the instance refers to this
    // module, and d to its description.
    LoadedModule loaded;
    if (const int code = loadModule(modulePath, &loaded); code != kExitOk)
        return code;
    const AAXH_Description& d = *loaded.description;

    JsonWriter json;
    json.beginObject();
    json.key("manufacturer");
    json.value(d.manufacturerName);
    json.key("packageNames");
    json.beginArray();
    for (int32_t i = 0; i < d.packageNameCount; ++i)
        json.value(d.packageNames[i]);
    json.endArray();
    json.key("packageVersion");
    json.value(d.packageVersion);
    json.key("effects");
    json.beginArray();
    for (int32_t i = 0; i < d.effectCount; ++i)
        writeEffect(json, d.effects[i]);
    json.endArray();

    const AAXH_Effect& effect = d.effects[0];
    const int32_t stereo = findConfiguration(effect, 2);
    // findConfiguration() gives -1 when no configuration has two channels. An effect with only a
    // mono configuration thus gets index 0, while a stereo one found at index 1 is used as 1.
    const int32_t configuration = stereo >= 0 ? stereo : 0;
    // The 0 selects the same effect as effects[0] above; the two must change together, or the
    // instance would be labelled with another effect's identifier.
    HostInstance instance(*loaded.module, 0, configuration);
    // This must come before the parameters are read, because they are those the plug-in has after
    // its initialization and queued work. The root object is still open here, and returning simply
    // drops the text.
    if (const int code = startInstance(instance, rate); code != kExitOk)
        return code;
    json.key("instance");
    json.beginObject();
    json.key("effect");
    json.value(effect.identifier);
    json.key("configuration");
    // Names the configuration by its plug-in ID, written as in the configurations list, so a
    // reader can find the matching entry there.
    json.value(fourCCText(effect.configurations[configuration].pluginID));
    json.key("sampleRate");
    json.value(rate);
    json.endObject();
    json.key("parameters");
    json.beginArray();
    for (int32_t i = 0; i < instance.parameterCount(); ++i) {
        // Zeroed anew for each parameter, so no field can carry over from the one before.
        AAXH_ParameterInfo info{};
        // One unreadable parameter fails the whole command with exit code 2 instead of leaving a
        // gap in the list.
        if (!instance.parameterInfo(i, &info))
            return fail(kExitPlugin, "parameter " + std::to_string(i) + " cannot be read");
        writeParameter(json, i, info);
    }
    json.endArray();
    json.endObject();
    // fputs adds no newline, so the output ends exactly as the writer's text does.
    std::fputs(json.text().c_str(), stdout);
    return kExitOk;
}
