/*
 * The plain C interface between a host and a plug-in module.
 *
 * A module exports one function, AAXH_GetModule, which returns a table of
 * operations. The host loads the module with dlopen, looks the function up
 * and never unloads the module (it owns the process's Qt application).
 *
 * Threads:
 *  - describe, instances, initialize, parameters info, chunks and editors:
 *    the host's main thread, which is the plug-in's GUI thread and runs the
 *    default GLib main context between calls;
 *  - render: the host's render thread (one render call at a time per
 *    instance);
 *  - setParameter: any host thread (main or render).
 *  The host's setParameterRequested callback is called on the main thread.
 *
 * Every operation checks its arguments and returns an AAX result code; no
 * exception ever crosses this interface.
 */
#ifndef ZELM_AAX_HOST_ABI_H
#define ZELM_AAX_HOST_ABI_H

#include "AAX.h"

#ifdef __cplusplus
extern "C" {
#endif

#define AAXH_ABI_VERSION 1u
#define AAXH_ENTRY_SYMBOL "AAXH_GetModule"
#define AAXH_MAX_CHANNELS 8

typedef struct AAXH_Instance AAXH_Instance;
typedef struct AAXH_Editor AAXH_Editor;

/* ------------------------------------------------------------ description */

typedef struct AAXH_Property
{
    AAX_CPropertyID id;
    AAX_CPropertyValue value;
} AAXH_Property;

typedef struct AAXH_Configuration
{
    AAX_EStemFormat inputStemFormat;
    AAX_EStemFormat outputStemFormat;
    AAX_CTypeID manufacturerID;
    AAX_CTypeID productID;
    AAX_CTypeID pluginID;
    AAX_CTypeID audioSuiteID;
    int32_t canBypass;
    int32_t needsInputMIDI;
    const char* inputMIDINodeName; /* "" when none */
    uint32_t inputMIDIChannelMask;
    int32_t needsGlobalMIDI;
    const char* globalMIDINodeName; /* "" when none */
    uint32_t globalMIDIEventMask;
    int32_t numAdditionalInputMIDINodes;
    int32_t needsTransport;
    int32_t numMeters;
    int32_t numAuxOutputStems;
    AAX_EStemFormat hybridInputStemFormat;
    AAX_EStemFormat hybridOutputStemFormat;
    int32_t wantsSideChain;
} AAXH_Configuration;

typedef struct AAXH_Effect
{
    const char* identifier;
    const char* const* names;
    int32_t nameCount;
    const uint32_t* categories;
    int32_t categoryCount;
    const AAXH_Property* properties;
    int32_t propertyCount;
    const AAXH_Configuration* configurations;
    int32_t configurationCount;
    int32_t hasParametersFactory;
    int32_t hasEditorFactory;
} AAXH_Effect;

typedef struct AAXH_Description
{
    const char* manufacturerName;
    const char* const* packageNames;
    int32_t packageNameCount;
    uint32_t packageVersion;
    const AAXH_Effect* effects;
    int32_t effectCount;
} AAXH_Description;

/* ------------------------------------------------------------ instances */

typedef struct AAXH_ParameterInfo
{
    const char* identifier; /* valid while the instance lives */
    const char* name;       /* valid while the instance lives */
    double defaultValue;    /* normalized */
    double value;           /* normalized, current */
    uint32_t numberOfSteps;
    AAX_EParameterType type;
    int32_t automatable;
    int32_t synchronized; /* its changes reach the render call */
    char defaultText[64]; /* the default as the parameter displays it */
} AAXH_ParameterInfo;

typedef struct AAXH_HostCallbacks
{
    void* context;
    /* Main thread: the plug-in changed one of its parameters itself (an
     * editor knob, a preset). The host records the change and normally sends
     * it back with setParameter. May be null: the change is then taken at
     * once. */
    void (*setParameterRequested)(void* context, AAXH_Instance* instance, int32_t index,
                                  double normalizedValue);
} AAXH_HostCallbacks;

/* One render call. inputs and outputs hold as many channel pointers as the
 * configuration's stems have channels, each with frames samples. */
typedef struct AAXH_Block
{
    float* const* inputs;
    float* const* outputs;
    int32_t frames;
    int32_t transportPlaying;
    double tempo;
    int32_t deliveredChanges; /* out: parameter changes passed to the render call */
} AAXH_Block;

/* ------------------------------------------------------------ the table */

typedef struct AAXH_Module
{
    uint32_t abiVersion;

    /* Runs the module's description once and returns it (kept by the
     * module for the life of the process). A failed description fails
     * every later call with the same code. */
    AAX_Result (*describe)(const AAXH_Description** description);

    /* Creates a parameters object through the effect's kind-0 factory, for
     * one configuration. callbacks may be null. */
    AAX_Result (*createInstance)(int32_t effectIndex, int32_t configurationIndex,
                                 const AAXH_HostCallbacks* callbacks, AAXH_Instance** instance);
    /* Gives the instance its sample rate and runs its EffectInit. Once. */
    AAX_Result (*initialize)(AAXH_Instance* instance, double sampleRate);
    /* Closes and destroys the instance's remaining editors, then the
     * instance. The host has stopped rendering it. */
    void (*destroyInstance)(AAXH_Instance* instance);

    int32_t (*parameterCount)(const AAXH_Instance* instance);
    AAX_Result (*parameterInfo)(const AAXH_Instance* instance, int32_t index, AAXH_ParameterInfo* info);
    /* -1 when no parameter has this identifier. */
    int32_t (*parameterIndex)(const AAXH_Instance* instance, const char* identifier);
    /* Host automation: stores the value (clamped to 0..1) and, for a
     * synchronized parameter, delivers it to the next render call (the
     * latest value when set more than once in between). */
    AAX_Result (*setParameter)(AAXH_Instance* instance, int32_t index, double normalizedValue);

    AAX_Result (*render)(AAXH_Instance* instance, AAXH_Block* block);

    AAX_Result (*numberOfChunks)(AAXH_Instance* instance, int32_t* count);
    AAX_Result (*chunkIDFromIndex)(AAXH_Instance* instance, int32_t index, AAX_CTypeID* chunkID);
    AAX_Result (*chunkSize)(AAXH_Instance* instance, AAX_CTypeID chunkID, uint32_t* size);
    /* chunk has room for dataCapacity data bytes after its header; its
     * header fields other than fSize are the host's, as it would fill them.
     * The plug-in fills a record of the module's own, made from the size
     * chunkSize last reported for this chunk, as a host makes it; the chunk
     * is copied into chunk only when its data fit dataCapacity bytes, else
     * chunk is left as it was and the result is
     * AAX_ERROR_INCORRECT_CHUNK_SIZE. */
    AAX_Result (*getChunk)(AAXH_Instance* instance, AAX_CTypeID chunkID, AAX_SPlugInChunk* chunk,
                           uint32_t dataCapacity);
    AAX_Result (*setChunk)(AAXH_Instance* instance, AAX_CTypeID chunkID, const AAX_SPlugInChunk* chunk);
    AAX_Result (*compareActiveChunk)(AAXH_Instance* instance, const AAX_SPlugInChunk* chunk,
                                     AAX_CBoolean* isNotEqual);
    AAX_Result (*numberOfChanges)(AAXH_Instance* instance, int32_t* count);

    /* Creates an editor object through the effect's kind-1 factory and
     * initializes it. */
    AAX_Result (*createEditor)(AAXH_Instance* instance, AAXH_Editor** editor);
    /* type AAX_eViewContainer_Type_NULL (ptr ignored) closes the editor. */
    AAX_Result (*setViewContainer)(AAXH_Editor* editor, AAX_EViewContainer_Type type, void* ptr);
    AAX_Result (*getViewSize)(AAXH_Editor* editor, AAX_Point* size);
    AAX_Result (*timerWakeup)(AAXH_Editor* editor);
    /* Closes the editor if it is still open, then destroys it. */
    void (*destroyEditor)(AAXH_Editor* editor);
} AAXH_Module;

typedef const AAXH_Module* (*AAXH_GetModuleProc)(uint32_t abiVersion);

/* Null when the module cannot speak abiVersion. */
__attribute__((visibility("default"))) const AAXH_Module* AAXH_GetModule(uint32_t abiVersion);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZELM_AAX_HOST_ABI_H */
