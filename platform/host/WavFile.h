#pragma once

#include "AtomicFile.h"

#include <cstdint>
#include <string>

struct sf_private_tag;

// Audio files read and written block by block with libsndfile, as
// interleaved float frames, so that nothing holds a whole file.

// What a file holds, from its header.
struct AudioFormat
{
    int32_t sampleRate = 44100;
    int32_t channels = 0;
    int32_t subtype = 0; // libsndfile's subtype (SF_FORMAT_FLOAT, SF_FORMAT_PCM_24, ...)
    int64_t frames = 0;
};

// Any format libsndfile reads.
class AudioReader
{
public:
    AudioReader() = default;
    ~AudioReader();
    AudioReader(const AudioReader&) = delete;
    AudioReader& operator=(const AudioReader&) = delete;

    // False (error set) when the file cannot be read or has no channels.
    bool open(const std::string& path, std::string* error);
    const AudioFormat& format() const { return m_format; }

    // Reads the next `frames` frames (channels() floats each) into
    // interleaved. False (error set) on a read error or when the file ends
    // before them.
    bool read(float* interleaved, int64_t frames, std::string* error);

private:
    std::string m_path;
    sf_private_tag* m_file = nullptr;
    AudioFormat m_format;
    int64_t m_position = 0;
};

// A WAV file with the given subtype (PCM 16/24/32, float or double; float
// for any other), written atomically: it replaces the target at commit(),
// and a writer destroyed without commit leaves the target as it was. PCM
// output is clipped, not wrapped.
class AudioWriter
{
public:
    explicit AudioWriter(std::string path) : m_path(path), m_target(std::move(path)) {}
    ~AudioWriter();
    AudioWriter(const AudioWriter&) = delete;
    AudioWriter& operator=(const AudioWriter&) = delete;

    bool open(int32_t channels, int32_t sampleRate, int32_t subtype, std::string* error);
    // `frames` interleaved frames of the channel count given to open().
    bool write(const float* interleaved, int64_t frames, std::string* error);
    bool commit(std::string* error);

private:
    std::string m_path;
    AtomicFile m_target;
    sf_private_tag* m_file = nullptr;
};
