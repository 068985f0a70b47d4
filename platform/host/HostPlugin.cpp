/*
 * Loads a plug-in module with dlopen, obtains its table of functions and drives instances and
 * editors through that table. An instance is built in steps: the constructor looks up the
 * configuration, create makes the object in the module, and initialize passes on the sample rate.
 * Parameter changes that the module asks for arrive through a static callback and are sent to the
 * instance again. The chunk methods log their calls in the order made, so a report shows a failed
 * sequence up to the call that broke it. An editor borrows its instance and must be destroyed
 * before it.
 */
#include "HostPlugin.h"

#include "NativeBundle.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

// False also when stat fails, so a missing path is taken for a module file and the loader's own
// message reaches the caller. Symbolic links are followed.
bool isDirectory(const std::string& path)
{
    struct stat info
    {
    };
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The 64-bit parameter takes both int32_t and uint32_t values without changing them: 0xFFFFFFFF
// becomes 4294967295, not -1.
std::string number(int64_t value)
{
    return std::to_string(value);
}

} // namespace

std::string fourCCText(AAX_CTypeID code)
{
    std::string text;
    // The highest byte comes first, so 0x656C636B reads "elck". One unprintable byte drops the
    // letters gathered so far and gives the whole code in hex: 0 becomes "0x00000000".
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = char((code >> shift) & 0xFF);
        if (!std::isprint(static_cast<unsigned char>(c))) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%08x", code);
            return hex;
        }
        text += c;
    }
    return text;
}

std::string resultText(AAX_Result result)
{
    static const std::pair<AAX_Result, const char*> kNames[] = {
        {AAX_SUCCESS, "AAX_SUCCESS"},
        {AAX_ERROR_INVALID_PARAMETER_ID, "AAX_ERROR_INVALID_PARAMETER_ID"},
        {AAX_ERROR_NULL_OBJECT, "AAX_ERROR_NULL_OBJECT"},
        {AAX_ERROR_INVALID_CHUNK_INDEX, "AAX_ERROR_INVALID_CHUNK_INDEX"},
        {AAX_ERROR_INVALID_CHUNK_ID, "AAX_ERROR_INVALID_CHUNK_ID"},
        {AAX_ERROR_INCORRECT_CHUNK_SIZE, "AAX_ERROR_INCORRECT_CHUNK_SIZE"},
        {AAX_ERROR_UNIMPLEMENTED, "AAX_ERROR_UNIMPLEMENTED"},
        {AAX_ERROR_INVALID_ARGUMENT, "AAX_ERROR_INVALID_ARGUMENT"},
        {AAX_ERROR_INVALID_STATE, "AAX_ERROR_INVALID_STATE"},
        {AAX_ERROR_UNHANDLED_EXCEPTION, "AAX_ERROR_UNHANDLED_EXCEPTION"},
    };
    // A code outside the table still yields its number, so no result is lost from a report.
    for (const auto& [code, name] : kNames) {
        if (code == result)
            return std::string(name) + " (" + std::to_string(result) + ")";
    }
    return "result " + std::to_string(result);
}

// ---------------------------------------------------------------- module

std::unique_ptr<HostModule> HostModule::load(const std::string& path, std::string* error)
{
    std::string file = path;
    if (isDirectory(path)) {
        const NativeBundle bundle = NativeBundle::withPath(path);
        if (!bundle.isValid()) {
            *error = path + " is not a plug-in bundle (no readable " + NativeBundle::kInfoFile + ")";
            return nullptr;
        }
        file = bundle.executablePath();
    }
    // Kept for the life of the process: the module owns Qt's application.
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    // With RTLD_NOW a module with an unresolved symbol fails here, not in the middle of a later
    // call.
    if (!handle) {
        // dlerror may return null, and building a string from null is undefined, hence the
        // fallback text.
        const char* message = dlerror();
        *error = message ? message : "cannot load " + file;
        return nullptr;
    }
    const auto entry = reinterpret_cast<AAXH_GetModuleProc>(dlsym(handle, AAXH_ENTRY_SYMBOL));
    if (!entry) {
        *error = file + " has no " + AAXH_ENTRY_SYMBOL;
        return nullptr;
    }
    // The module is told which interface version this host was built for and answers null if it
    // cannot serve it. The table must not be used before this check.
    const AAXH_Module* api = entry(AAXH_ABI_VERSION);
    if (!api) {
        *error =
            file + " does not speak version " + std::to_string(AAXH_ABI_VERSION) + " of the module interface";
        return nullptr;
    }
    auto module = std::make_unique<HostModule>();
    module->m_path = file;
    module->m_api = api;
    return module;
}

// ---------------------------------------------------------------- instance

HostInstance::HostInstance(const HostModule& module, int32_t effect, int32_t configuration)
    : m_api(module.api()), m_effect(effect), m_configurationIndex(configuration), m_configuration{}
{
    // When the description fails or an index is out of range, m_configuration stays zeroed and
    // newChunk then writes zero identifiers. The indices are still passed on by create, where the
    // module gives its own answer. m_api refers to the module's table, not to the HostModule
    // object.
    const AAXH_Description* description = nullptr;
    if (module.describe(&description) == AAX_SUCCESS && effect >= 0 && effect < description->effectCount &&
        configuration >= 0 && configuration < description->effects[effect].configurationCount)
        m_configuration = description->effects[effect].configurations[configuration];
}

HostInstance::~HostInstance()
{
    if (m_instance)
        m_api.destroyInstance(m_instance);
}

AAX_Result HostInstance::create()
{
    // A second creation would overwrite m_instance, and the first instance could no longer be
    // destroyed.
    if (m_instance)
        return AAX_ERROR_INVALID_STATE;
    // The context is this object's address, so the object has to stay in place for as long as the
    // instance can call back.
    const AAXH_HostCallbacks callbacks{this, &HostInstance::onSetParameterRequested};
    return m_api.createInstance(m_effect, m_configurationIndex, &callbacks, &m_instance);
}

AAX_Result HostInstance::initialize(double sampleRate)
{
    return m_api.initialize(m_instance, sampleRate);
}

void HostInstance::onSetParameterRequested(void* context, AAXH_Instance* instance, int32_t index,
                                           double value)
{
    auto* self = static_cast<HostInstance*>(context);
    // A request is dropped unless it carries the handle stored in m_instance, which is null until
    // createInstance has filled it in.
    if (!self || instance != self->m_instance)
        return;
    self->m_pluginSets.push_back({index, value});
    // As a host does: record the plug-in's change and send it back, so that
    // it reaches the next render call through the synchronized queue.
    const AAX_Result result = self->setParameter(index, value);
    if (result != AAX_SUCCESS)
        std::fprintf(stderr, "zelm-host: the plug-in's change of parameter %d failed: %s\n", index,
                     resultText(result).c_str());
}

int32_t HostInstance::parameterCount() const
{
    return m_api.parameterCount(m_instance);
}

bool HostInstance::parameterInfo(int32_t index, AAXH_ParameterInfo* info) const
{
    return m_api.parameterInfo(m_instance, index, info) == AAX_SUCCESS;
}

int32_t HostInstance::resolveParameter(const std::string& name) const
{
    // Identifiers win over indices: a parameter whose identifier is "3" is found before the
    // parameter at index 3.
    const int32_t byIdentifier = m_api.parameterIndex(m_instance, name.c_str());
    if (byIdentifier >= 0)
        return byIdentifier;
    // Digits alone are accepted, so "-1" and "+2" are refused. Nine digits reach at most
    // 999999999, which fits an int32_t, so std::stoi below cannot throw.
    if (name.empty() || name.size() > 9 || name.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    const int32_t index = std::stoi(name);
    return index < parameterCount() ? index : -1;
}

AAX_Result HostInstance::setParameter(int32_t index, double normalized)
{
    return m_api.setParameter(m_instance, index, normalized);
}

// Hands the result back unchanged, so a caller can log a call and test it in one condition.
AAX_Result HostInstance::record(const char* name, std::string argument, AAX_Result result, std::string value)
{
    m_calls.push_back({name, std::move(argument), result, std::move(value)});
    return result;
}

AAX_Result HostInstance::chunkID(AAX_CTypeID* id)
{
    // Starts at 0 so that a failed call which writes nothing is logged with a defined value.
    int32_t count = 0;
    const AAX_Result counted = m_api.numberOfChunks(m_instance, &count);
    if (record("GetNumberOfChunks", "", counted, number(count)) != AAX_SUCCESS)
        return counted;
    if (count < 1)
        return AAX_ERROR_INVALID_CHUNK_INDEX;
    *id = 0;
    const AAX_Result result = m_api.chunkIDFromIndex(m_instance, 0, id);
    return record("GetChunkIDFromIndex", "0", result, fourCCText(*id));
}

std::vector<char> HostInstance::newChunk(AAX_CTypeID id, uint32_t dataSize) const
{
    // At least one data byte is reserved, so fData points into the buffer even for empty data. The
    // zero fill leaves fSize at 0 until the plug-in or restoreChunk sets it. Pointers to the chunk
    // are valid only while the returned vector lives.
    std::vector<char> storage(AAX_PLUGIN_CHUNK_HEADER_SIZE + std::max<uint32_t>(dataSize, 1), 0);
    auto* chunk = reinterpret_cast<AAX_SPlugInChunk*>(storage.data());
    chunk->fManID = m_configuration.manufacturerID;
    chunk->fProductID = m_configuration.productID;
    chunk->fPlugInID = m_configuration.pluginID;
    chunk->fChunkID = id;
    return storage;
}

// Each call runs before its record is made: the record reads what the call wrote.

AAX_Result HostInstance::saveChunk(std::string* data)
{
    // The caller's data is replaced only after all the calls have succeeded; on failure it keeps
    // its old bytes.
    AAX_CTypeID id = 0;
    if (const AAX_Result result = chunkID(&id); result != AAX_SUCCESS)
        return result;
    uint32_t size = 0;
    const AAX_Result sized = m_api.chunkSize(m_instance, id, &size);
    if (record("GetChunkSize", fourCCText(id), sized, number(size)) != AAX_SUCCESS)
        return sized;
    std::vector<char> storage = newChunk(id, size);
    auto* chunk = reinterpret_cast<AAX_SPlugInChunk*>(storage.data());
    const AAX_Result got = m_api.getChunk(m_instance, id, chunk, size);
    if (record("GetChunk", fourCCText(id), got, number(chunk->fSize)) != AAX_SUCCESS)
        return got;
    data->assign(chunk->fData, size_t(chunk->fSize));
    return AAX_SUCCESS;
}

AAX_Result HostInstance::restoreChunk(const std::string& data)
{
    AAX_CTypeID id = 0;
    if (const AAX_Result result = chunkID(&id); result != AAX_SUCCESS)
        return result;
    // fSize is a signed 32-bit field: 2147483648 bytes would turn into a negative size. This
    // refusal is the host's own, so it adds no SetChunk entry to the log.
    if (data.size() > uint32_t(INT32_MAX))
        return AAX_ERROR_INCORRECT_CHUNK_SIZE;
    std::vector<char> storage = newChunk(id, uint32_t(data.size()));
    auto* chunk = reinterpret_cast<AAX_SPlugInChunk*>(storage.data());
    chunk->fSize = int32_t(data.size());
    std::memcpy(chunk->fData, data.data(), data.size());
    // The buffer is released when this method returns, so the plug-in cannot rely on the pointer
    // afterwards.
    const AAX_Result result = m_api.setChunk(m_instance, id, chunk);
    return record("SetChunk", fourCCText(id), result, number(chunk->fSize));
}

void HostInstance::probeChunks()
{
    // Filled with a value that stands out, so the log shows whether the failing call wrote to its
    // output.
    AAX_CTypeID past = 0xFFFFFFFF;
    AAX_Result result = m_api.chunkIDFromIndex(m_instance, 1, &past);
    record("GetChunkIDFromIndex", "1", result, number(past));
    AAX_CTypeID id = 0;
    if (chunkID(&id) != AAX_SUCCESS)
        return;

    // The size has not been asked yet, as that is the point of this probe, so the buffer gets a
    // fixed 65536 data bytes. It is separate from the one used for the comparisons below.
    constexpr uint32_t kRoom = 1 << 16;
    std::vector<char> early = newChunk(id, kRoom);
    result = m_api.getChunk(m_instance, id, reinterpret_cast<AAX_SPlugInChunk*>(early.data()), kRoom);
    record("GetChunk", fourCCText(id) + " before GetChunkSize", result);

    uint32_t unknownSize = 0xFFFFFFFF;
    result = m_api.chunkSize(m_instance, 0, &unknownSize);
    record("GetChunkSize", "0x00000000", result, number(unknownSize));

    uint32_t size = 0;
    result = m_api.chunkSize(m_instance, id, &size);
    // The comparisons need a chunk that the plug-in has filled, so a failure here or in GetChunk
    // ends the probe.
    if (record("GetChunkSize", fourCCText(id), result, number(size)) != AAX_SUCCESS)
        return;
    std::vector<char> storage = newChunk(id, size);
    auto* chunk = reinterpret_cast<AAX_SPlugInChunk*>(storage.data());
    result = m_api.getChunk(m_instance, id, chunk, size);
    if (record("GetChunk", fourCCText(id), result, number(chunk->fSize)) != AAX_SUCCESS)
        return;
    // 2 is neither true nor false: if it appears in the log, the plug-in gave no answer.
    AAX_CBoolean differs = 2;
    result = m_api.compareActiveChunk(m_instance, chunk, &differs);
    record("CompareActiveChunk", fourCCText(id), result, number(differs));
    // Flipping bit 0x20 in each byte turns 0x656C636B ("elck") into 0x454C434B ("ELCK"). The data
    // stays the same, so the identifier is the one difference from the first comparison.
    chunk->fChunkID = id ^ 0x20202020; // the same letters in the other case: another identifier
    // Set again, or the first answer would pass for a missing second one.
    differs = 2;
    result = m_api.compareActiveChunk(m_instance, chunk, &differs);
    record("CompareActiveChunk", fourCCText(chunk->fChunkID), result, number(differs));
}

// The count is preset to -1, which no real count can be, so a call that leaves it alone is visible
// in the log.
AAX_Result HostInstance::numberOfChanges(int32_t* count)
{
    *count = -1;
    const AAX_Result result = m_api.numberOfChanges(m_instance, count);
    return record("GetNumberOfChanges", "", result, number(*count));
}

// ---------------------------------------------------------------- editor

HostEditor::~HostEditor()
{
    // Goes through the borrowed instance, which therefore has to be alive still.
    if (m_editor)
        m_instance.api().destroyEditor(m_editor);
}

AAX_Result HostEditor::create()
{
    // Refuses to replace an existing editor, whose handle would otherwise be lost.
    if (m_editor)
        return AAX_ERROR_INVALID_STATE;
    return m_instance.api().createEditor(m_instance.handle(), &m_editor);
}

AAX_Result HostEditor::attach(unsigned long x11Window)
{
    return m_instance.api().setViewContainer(m_editor, AAX_eViewContainer_Type_X11Window,
                                             AAX_ViewContainerPtrFromX11Window(x11Window));
}

AAX_Result HostEditor::detach()
{
    // Takes the window away from the editor; the editor object itself remains until the
    // destructor.
    return m_instance.api().setViewContainer(m_editor, AAX_eViewContainer_Type_NULL, nullptr);
}

AAX_Result HostEditor::viewSize(AAX_Point* size) const
{
    return m_instance.api().getViewSize(m_editor, size);
}

AAX_Result HostEditor::timerWakeup()
{
    return m_instance.api().timerWakeup(m_editor);
}
