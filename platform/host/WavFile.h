#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Audio read and written with libsndfile, held as one buffer per channel.
struct AudioData
{
    int32_t sampleRate = 44100;
    int32_t subtype = 0; // libsndfile's subtype of the file read (SF_FORMAT_FLOAT, SF_FORMAT_PCM_24, ...)
    std::vector<std::vector<float>> channels;

    int64_t frames() const { return channels.empty() ? 0 : int64_t(channels.front().size()); }
};

// Any format libsndfile reads.
bool readAudioFile(const std::string& path, AudioData* audio, std::string* error);
// A WAV file with the given subtype (PCM 16/24/32, float or double; float
// for any other), written atomically. PCM output is clipped, not wrapped.
bool writeWavFile(const std::string& path, const AudioData& audio, std::string* error);
