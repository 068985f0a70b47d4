/*
 * Basic types of the plug-in platform layer: result codes, four-character
 * codes, stem formats, categories, the chunk record and the point.
 *
 * This header is plain C so that a host written in C or C++ can include it
 * together with AAX_HostABI.h; C++ callers get a few constexpr helpers.
 */
#ifndef ZELM_AAX_H
#define ZELM_AAX_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t AAX_Result;
typedef uint32_t AAX_CTypeID; /* a four-character code, first character in the high byte */
typedef uint8_t AAX_CBoolean;
typedef float AAX_CSampleRate;
typedef const char* AAX_CParamID;
typedef int32_t AAX_CProcPtrID;
typedef int32_t AAX_CPropertyID;
typedef int32_t AAX_CPropertyValue;

/* Result codes. Every operation returns one; 0 is success. */
enum
{
    AAX_SUCCESS = 0,
    AAX_ERROR_INVALID_PARAMETER_ID = -20001,
    AAX_ERROR_NULL_OBJECT = -20004,
    AAX_ERROR_INVALID_CHUNK_INDEX = -20006,
    AAX_ERROR_INVALID_CHUNK_ID = -20007,
    AAX_ERROR_INCORRECT_CHUNK_SIZE = -20008,
    AAX_ERROR_UNIMPLEMENTED = -20009,
    /* A value out of its range, a duplicate, an unknown kind. */
    AAX_ERROR_INVALID_ARGUMENT = -20010,
    /* A call that the object's state does not allow yet, or any more. */
    AAX_ERROR_INVALID_STATE = -20011,
    /* The plug-in let an exception reach an entry point. */
    AAX_ERROR_UNHANDLED_EXCEPTION = -20012
};

/* Stem formats. The low 16 bits give the channel count; "none" has none. */
typedef int32_t AAX_EStemFormat;
enum
{
    AAX_eStemFormat_None = -100,
    AAX_eStemFormat_Mono = (0 << 16) | 1,
    AAX_eStemFormat_Stereo = (1 << 16) | 2
};
#define AAX_STEM_FORMAT_CHANNEL_COUNT(format) ((format) < 0 ? 0 : (int32_t)((uint32_t)(format)&0xFFFFu))

/* Effect categories, combinable as bits. */
enum
{
    AAX_ePlugInCategory_None = 0x00000000,
    AAX_ePlugInCategory_EQ = 0x00000001,
    AAX_ePlugInCategory_Dynamics = 0x00000002,
    AAX_ePlugInCategory_PitchShift = 0x00000004,
    AAX_ePlugInCategory_Reverb = 0x00000008,
    AAX_ePlugInCategory_Delay = 0x00000010,
    AAX_ePlugInCategory_Modulation = 0x00000020,
    AAX_ePlugInCategory_Harmonic = 0x00000040
};

/* Factory kinds handed to AddProcPtr. */
enum
{
    kAAX_ProcPtrID_Create_EffectParameters = 0,
    kAAX_ProcPtrID_Create_EffectGUI = 1
};

/* Effect properties set through a property map. */
enum
{
    AAX_eProperty_Constraint_MultiMonoSupport = 304
};

/* Parameter types. */
typedef int32_t AAX_EParameterType;
enum
{
    AAX_eParameterType_Discrete = 0,
    AAX_eParameterType_Continuous = 1
};

/*
 * View container types. An X11 container's pointer holds the X11 window id
 * itself (see AAX_X11WindowFromViewContainerPtr); the NSView value is kept
 * for reference and never offered on this platform.
 */
typedef int32_t AAX_EViewContainer_Type;
enum
{
    AAX_eViewContainer_Type_NULL = 0,
    AAX_eViewContainer_Type_NSView = 1,
    AAX_eViewContainer_Type_X11Window = 101
};

/* A point or size in the editor's coordinates: vertical, then horizontal. */
typedef struct AAX_Point
{
    float vert;
    float horz;
} AAX_Point;

/*
 * The host's chunk record: a header followed by fSize data bytes. The host
 * allocates AAX_PLUGIN_CHUNK_HEADER_SIZE + the size the plug-in reported
 * through GetChunkSize and fills the fields other than fSize, fVersion,
 * fName and fData, which GetChunk fills. Nothing is promised in fSize when
 * GetChunk is called: a plug-in never reads it there.
 */
typedef struct AAX_SPlugInChunk
{
    int32_t fSize; /* number of data bytes */
    int32_t fVersion;
    AAX_CTypeID fManID;
    AAX_CTypeID fProductID;
    AAX_CTypeID fPlugInID;
    AAX_CTypeID fChunkID;
    unsigned char fName[32]; /* zero-terminated, at most 31 characters */
    char fData[1];           /* fSize bytes follow the header */
} AAX_SPlugInChunk;

#define AAX_PLUGIN_CHUNK_HEADER_SIZE (offsetof(AAX_SPlugInChunk, fData))

#ifdef __cplusplus
} /* extern "C" */

/* "elck" -> 0x656c636b, the first character in the high byte. */
constexpr AAX_CTypeID AAX_FourCC(const char (&code)[5]) noexcept
{
    return (AAX_CTypeID(uint8_t(code[0])) << 24) | (AAX_CTypeID(uint8_t(code[1])) << 16) |
           (AAX_CTypeID(uint8_t(code[2])) << 8) | AAX_CTypeID(uint8_t(code[3]));
}

constexpr int32_t AAX_StemChannelCount(AAX_EStemFormat format) noexcept
{
    return AAX_STEM_FORMAT_CHANNEL_COUNT(format);
}

inline unsigned long AAX_X11WindowFromViewContainerPtr(void* ptr) noexcept
{
    return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(ptr));
}

inline void* AAX_ViewContainerPtrFromX11Window(unsigned long window) noexcept
{
    return reinterpret_cast<void*>(static_cast<uintptr_t>(window));
}
#endif

#endif /* ZELM_AAX_H */
