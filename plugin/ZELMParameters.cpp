#include "ZELMParameters.h"

#include "Application.h"
#include "IAudioHost.h"
#include "IScreenManager.h"
#include "QmlTypes.h"
#include "ZMController.h"
#include "ZMParameterTable.h"

#include <QGuiApplication>

#include <QJsonDocument>
#include <QVariant>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {
constexpr AAX_CTypeID kChunkID = AAX_FourCC("elck");
constexpr const char* kChunkName = "Complete Controls State";
constexpr int32_t kChunkVersion = -1;

// The state a chunk holds, read within the caps of the product's presets
// (the controller's reading; the host's bytes are not copied).
QJsonObject parseChunk(const IController* controller, const AAX_SPlugInChunk* chunk)
{
    if (!chunk || chunk->fSize <= 0)
        return QJsonObject();
    return controller->stateFromText(QByteArray::fromRawData(chunk->fData, chunk->fSize));
}

// The channel count of the stem format the host answers. A host that does
// not answer gets the configuration that never touches a second channel.
template <typename Ask> int channelCount(Ask ask)
{
    AAX_EStemFormat format = AAX_eStemFormat_None;
    if (ask(&format) != AAX_SUCCESS)
        return 1;
    return AAX_StemChannelCount(format);
}
} // namespace

AAX_IEffectParameters* ZELMParameters::Create()
{
    return new ZELMParameters;
}

ZELMParameters::ZELMParameters()
{
    application();
    Q_INIT_RESOURCE(presets);
    registerQmlTypes();

    m_controller = new ZMController(application(), IAudioHost::Hosted);
    m_kernel = m_controller->kernel();
    m_audioHost = m_controller->audioManager()->host();
    m_controller->screenManager()->setPreferredSize(QSize(800, 450));
    m_controller->analyticsManager()->track(IAnalyticsManager::AAX);

    m_handlerConnection = QObject::connect(
        m_kernel, &IAudioKernel::parameterChanged, m_kernel,
        [this](int id, const QVariant& value, bool ui) { parameterChanged(id, value, ui); },
        Qt::DirectConnection);
}

ZELMParameters::~ZELMParameters()
{
    QObject::disconnect(m_handlerConnection);
    delete m_controller;
}

IControllerBase* ZELMParameters::controller() const
{
    return m_controller;
}

void ZELMParameters::parameterChanged(int id, const QVariant& value, bool triggeredByUserInterface)
{
    if (!triggeredByUserInterface || id < 0 || id >= kMaxParameters || m_parameterIds[id][0] == '\0')
        return;
    SetParameterNormalizedValue(m_parameterIds[id].data(), double(value.toFloat()));
}

AAX_Result ZELMParameters::EffectInit()
{
    AAX_IController* host = Controller();
    if (!host)
        return AAX_ERROR_NULL_OBJECT;

    AAX_CSampleRate sampleRate = 0;
    if (host->GetSampleRate(&sampleRate) == AAX_SUCCESS && std::isfinite(sampleRate) && sampleRate >= 1.0f)
        m_kernel->setSampleRate(int(sampleRate));

    m_inputChannels =
        channelCount([host](AAX_EStemFormat* format) { return host->GetInputStemFormat(format); });
    m_outputChannels =
        channelCount([host](AAX_EStemFormat* format) { return host->GetOutputStemFormat(format); });

    for (const ZMParameterSpec& spec : kZMParameterTable) {
        const int id = spec.id;
        if (id < 0 || id >= kMaxParameters)
            continue;
        std::snprintf(m_parameterIds[id].data(), m_parameterIds[id].size(), "%s", spec.key);
        auto* parameter = new AAX_CParameter<float>(
            m_parameterIds[id].data(), AAX_CString(spec.name), spec.defaultValue,
            AAX_CLinearTaperDelegate<float, 0>(0.0f, 1.0f),
            AAX_CUnitDisplayDelegateDecorator<float>(AAX_CNumberDisplayDelegate<float, kZMHostDecimals, 1u>(),
                                                     AAX_CString(kZMHostUnit)),
            true);
        parameter->SetNumberOfSteps(kZMHostSteps);
        parameter->SetType(AAX_eParameterType_Continuous);
        if (ParameterManager().AddParameter(parameter) == AAX_SUCCESS &&
            AddSynchronizedParameter(*parameter) == AAX_SUCCESS)
            m_hostParameters[m_hostParameterCount++] = id;
    }
    return AAX_SUCCESS;
}

// The id a host identifier names, or -1: "ZELM_Parameter_<id>" read without
// walking the whole table, then checked against the table's own text.
int ZELMParameters::parameterIdOf(const char* identifier) const noexcept
{
    static constexpr char kPrefix[] = "ZELM_Parameter_";
    static constexpr std::size_t kPrefixLength = sizeof kPrefix - 1;
    if (std::strncmp(identifier, kPrefix, kPrefixLength) == 0) {
        int id = 0;
        const char* digit = identifier + kPrefixLength;
        for (int n = 0; *digit >= '0' && *digit <= '9' && n < 4; ++digit, ++n)
            id = id * 10 + (*digit - '0');
        if (id < kMaxParameters && m_parameterIds[id][0] != '\0' &&
            std::strcmp(identifier, m_parameterIds[id].data()) == 0)
            return id;
    }
    for (int p = 0; p < m_hostParameterCount; ++p) {
        const int id = m_hostParameters[p];
        if (std::strcmp(identifier, m_parameterIds[id].data()) == 0)
            return id;
    }
    return -1;
}

void ZELMParameters::ProcessHostParametersChanges(const TParamValPair* changes[], int32_t count)
{
    if (!changes)
        return;
    for (int32_t c = 0; c < count; ++c) {
        const TParamValPair* change = changes[c];
        if (!change || !change->first || !change->second)
            continue;
        const int id = parameterIdOf(change->first);
        float value = 0.0f;
        // A value the host cannot give is skipped, not taken as 0.
        if (id >= 0 && change->second->GetValueAsFloat(&value))
            m_kernel->setParameter(id, QVariant(value), false);
    }
}

void ZELMParameters::RenderAudio(AAX_SInstrumentRenderInfo* info, const TParamValPair* changes[],
                                 int32_t count)
{
    if (!info || !info->mNumSamples)
        return;

    // Changes made on the GUI thread before this call, then the host's.
    m_kernel->applyPendingChanges();
    ProcessHostParametersChanges(changes, count);

    const int frames = *info->mNumSamples;
    _IAudioHostTransportInfo transport;
    transport.frames = frames;
    if (info->mTransportNode) {
        if (AAX_ITransport* hostTransport = info->mTransportNode->GetTransport()) {
            bool playing = false;
            double tempo = 0.0;
            if (hostTransport->IsTransportPlaying(&playing) == AAX_SUCCESS)
                transport.isPlaying = playing;
            if (hostTransport->GetCurrentTempo(&tempo) == AAX_SUCCESS)
                transport.tempo = tempo;
        }
    }
    // The kernel takes the host's tempo before the audio host publishes it,
    // so the controller's follower never finds them apart and re-sends an
    // older one; a bounce hears the tempo from its first block on.
    m_kernel->setHostTempo(transport.tempo);
    m_audioHost->update(transport);

    if (!info->mAudioOutputs || !info->mAudioInputs || m_outputChannels < 1 || m_inputChannels < 1)
        return;
    float* outL = info->mAudioOutputs[0];
    float* outR = m_outputChannels >= 2 ? info->mAudioOutputs[1] : nullptr;
    float* inL = info->mAudioInputs[0];
    float* inR = m_inputChannels >= 2 ? info->mAudioInputs[1] : nullptr;
    m_kernel->processSplit(outL, outR, inL, inR, frames);
}

QByteArray ZELMParameters::stateText() const
{
    return QJsonDocument(m_controller->getState()).toJson(QJsonDocument::Indented);
}

AAX_Result ZELMParameters::GetNumberOfChunks(int32_t* numChunks) const
{
    if (!numChunks)
        return AAX_ERROR_NULL_OBJECT;
    *numChunks = 1;
    return AAX_SUCCESS;
}

AAX_Result ZELMParameters::GetChunkIDFromIndex(int32_t index, AAX_CTypeID* chunkID) const
{
    if (!chunkID)
        return AAX_ERROR_NULL_OBJECT;
    if (index != 0) {
        *chunkID = 0;
        return AAX_ERROR_INVALID_CHUNK_INDEX;
    }
    *chunkID = kChunkID;
    return AAX_SUCCESS;
}

AAX_Result ZELMParameters::GetChunkSize(AAX_CTypeID chunkID, uint32_t* size) const
{
    if (!size)
        return AAX_ERROR_NULL_OBJECT;
    if (chunkID != kChunkID) {
        *size = 0;
        return AAX_ERROR_INVALID_CHUNK_ID;
    }
    m_chunkText = stateText();
    m_chunkSize = uint32_t(m_chunkText.size());
    *size = m_chunkSize;
    return AAX_SUCCESS;
}

AAX_Result ZELMParameters::GetChunk(AAX_CTypeID chunkID, AAX_SPlugInChunk* chunk) const
{
    if (chunkID != kChunkID)
        return AAX_ERROR_INVALID_CHUNK_ID;
    if (!chunk)
        return AAX_ERROR_NULL_OBJECT;
    // The host made the record from the size GetChunkSize reported and
    // promises nothing in fSize on entry: the plug-in writes exactly that
    // size and fills fSize. Right after GetChunkSize the host gets the text
    // measured then, even if automation has changed the state in between;
    // that text serves this one call. Any other call builds the text again,
    // and it must still have the size last reported.
    QByteArray text;
    text.swap(m_chunkText);
    if (text.isEmpty())
        text = stateText();
    if (text.isEmpty() || uint32_t(text.size()) != m_chunkSize)
        return AAX_ERROR_INCORRECT_CHUNK_SIZE;
    chunk->fSize = int32_t(text.size());
    chunk->fVersion = kChunkVersion;
    std::memset(chunk->fName, 0, sizeof chunk->fName);
    std::strncpy(reinterpret_cast<char*>(chunk->fName), kChunkName, sizeof chunk->fName - 1);
    std::memcpy(chunk->fData, text.constData(), std::size_t(text.size()));
    return AAX_SUCCESS;
}

AAX_Result ZELMParameters::SetChunk(AAX_CTypeID chunkID, const AAX_SPlugInChunk* chunk)
{
    if (chunkID != kChunkID)
        return AAX_ERROR_INVALID_CHUNK_ID;
    const QJsonObject state = parseChunk(m_controller, chunk);
    // Answered by getState until the queued restore has run on the GUI thread.
    m_controller->setPendingState(state);
    QMetaObject::invokeMethod(
        m_controller, [controller = m_controller, state] { controller->setState(state); },
        Qt::QueuedConnection);
    return AAX_SUCCESS;
}

AAX_Result ZELMParameters::CompareActiveChunk(const AAX_SPlugInChunk* chunk, AAX_CBoolean* isNotEqual) const
{
    if (!isNotEqual)
        return AAX_ERROR_NULL_OBJECT;
    if (!chunk || chunk->fChunkID != kChunkID) {
        *isNotEqual = 1;
        return AAX_SUCCESS;
    }
    *isNotEqual = parseChunk(m_controller, chunk) == m_controller->getState() ? 0 : 1;
    return AAX_SUCCESS;
}

AAX_Result ZELMParameters::GetNumberOfChanges(int32_t* numChanges) const
{
    if (!numChanges)
        return AAX_ERROR_NULL_OBJECT;
    int32_t changes = -1;
    AAX_CMonolithicParameters::GetNumberOfChanges(&changes);
    if (changes >= 0)
        *numChanges = changes;
    return AAX_SUCCESS;
}
