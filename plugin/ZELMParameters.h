#pragma once

#include "AAX_CMonolithicParameters.h"

#include <QByteArray>
#include <QMetaObject>
#include <QVariant>

#include <array>

class IAudioHost;
class IAudioKernel;
class IControllerBase;
class ZMController;

// The parameters object of one plug-in instance: creates the instance's
// controller, exposes the kernel's parameters to the host, passes the
// editor's changes on to the host, renders the host's blocks through the
// kernel and serves the state chunk.
//
// Threads: construction, EffectInit, the chunk calls and destruction on the
// host's main thread (Qt's GUI thread); RenderAudio on the host's render
// thread, where nothing allocates, locks or waits.
class ZELMParameters : public AAX_CMonolithicParameters
{
public:
    static constexpr int kMaxParameters = 200;
    static constexpr std::size_t kIdentifierLength = 31;

    static AAX_IEffectParameters* Create();

    ZELMParameters();
    ~ZELMParameters() override;

    IControllerBase* controller() const;

    AAX_Result EffectInit() override;
    void RenderAudio(AAX_SInstrumentRenderInfo* ioRenderInfo,
                     const TParamValPair* inSynchronizedParamValues[],
                     int32_t inNumSynchronizedParamValues) override;

    AAX_Result GetNumberOfChunks(int32_t* numChunks) const override;
    AAX_Result GetChunkIDFromIndex(int32_t index, AAX_CTypeID* chunkID) const override;
    AAX_Result GetChunkSize(AAX_CTypeID chunkID, uint32_t* size) const override;
    AAX_Result GetChunk(AAX_CTypeID chunkID, AAX_SPlugInChunk* chunk) const override;
    AAX_Result SetChunk(AAX_CTypeID chunkID, const AAX_SPlugInChunk* chunk) override;
    AAX_Result CompareActiveChunk(const AAX_SPlugInChunk* chunk, AAX_CBoolean* isNotEqual) const override;
    AAX_Result GetNumberOfChanges(int32_t* numChanges) const override;

    // Render thread: the host's parameter changes of one call, to the kernel.
    void ProcessHostParametersChanges(const TParamValPair* changes[], int32_t count);

private:
    int parameterIdOf(const char* identifier) const noexcept;
    // The editor's change of one parameter, to the host (GUI thread).
    void parameterChanged(int id, const QVariant& value, bool triggeredByUserInterface);
    QByteArray stateText() const;

    ZMController* m_controller = nullptr;
    IAudioKernel* m_kernel = nullptr;
    IAudioHost* m_audioHost = nullptr;
    std::array<std::array<char, kIdentifierLength + 1>, kMaxParameters> m_parameterIds{};
    // The ids that have a host parameter, in ascending order (fixed after EffectInit).
    std::array<int, kMaxParameters> m_hostParameters{};
    int m_hostParameterCount = 0;
    int m_inputChannels = 1;
    int m_outputChannels = 1;
    QMetaObject::Connection m_handlerConnection;
    // The text the last GetChunkSize measured, until the GetChunk after it
    // hands it out; and the size last reported (0: none yet).
    mutable QByteArray m_chunkText;
    mutable uint32_t m_chunkSize = 0;
};
