#include "WavFile.h"

#include "AtomicFile.h"

#include <sndfile.h>

#include <algorithm>

namespace {

constexpr int64_t kChunkFrames = 8192;

int outputSubtype(int subtype)
{
    switch (subtype) {
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
        return subtype;
    default:
        return SF_FORMAT_FLOAT;
    }
}

} // namespace

bool readAudioFile(const std::string& path, AudioData* audio, std::string* error)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        *error = "cannot read " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    if (info.channels < 1) {
        sf_close(file);
        *error = path + " has no channels";
        return false;
    }
    audio->sampleRate = info.samplerate;
    audio->subtype = info.format & SF_FORMAT_SUBMASK;
    audio->channels.assign(size_t(info.channels), std::vector<float>());
    for (auto& channel : audio->channels)
        channel.reserve(size_t(info.frames > 0 ? info.frames : 0));

    std::vector<float> interleaved(size_t(kChunkFrames * info.channels));
    for (;;) {
        const sf_count_t read = sf_readf_float(file, interleaved.data(), kChunkFrames);
        if (read <= 0)
            break;
        for (sf_count_t f = 0; f < read; ++f)
            for (int c = 0; c < info.channels; ++c)
                audio->channels[size_t(c)].push_back(interleaved[size_t(f * info.channels + c)]);
    }
    const int status = sf_error(file);
    sf_close(file);
    if (status != SF_ERR_NO_ERROR) {
        *error = "cannot read " + path + ": " + sf_error_number(status);
        return false;
    }
    return true;
}

bool writeWavFile(const std::string& path, const AudioData& audio, std::string* error)
{
    const int channels = int(audio.channels.size());
    if (channels < 1) {
        *error = "no channels to write to " + path;
        return false;
    }
    AtomicFile target(path);
    if (!target.open(error))
        return false;
    SF_INFO info{};
    info.samplerate = audio.sampleRate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | outputSubtype(audio.subtype);
    SNDFILE* file = sf_open_fd(target.descriptor(), SFM_WRITE, &info, SF_FALSE);
    if (!file) {
        *error = "cannot write " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);

    const int64_t frames = audio.frames();
    std::vector<float> interleaved(size_t(kChunkFrames * channels));
    bool ok = true;
    for (int64_t start = 0; start < frames && ok; start += kChunkFrames) {
        const int64_t count = std::min(kChunkFrames, frames - start);
        for (int64_t f = 0; f < count; ++f)
            for (int c = 0; c < channels; ++c)
                interleaved[size_t(f * channels + c)] = audio.channels[size_t(c)][size_t(start + f)];
        ok = sf_writef_float(file, interleaved.data(), count) == count;
    }
    if (!ok)
        *error = "cannot write " + path + ": " + sf_strerror(file);
    if (sf_close(file) != 0 && ok) {
        *error = "cannot write " + path;
        ok = false;
    }
    return ok && target.commit(error);
}
