/*
 * Reads audio files into interleaved floats and writes WAV files from them. Both classes hold a
 * libsndfile handle that open() sets and the destructor closes, and their calls report failure by
 * returning false with a message naming the file. The writer goes through open(), any number of
 * write() calls and then commit(), which finishes the audio data before it hands over to m_target.
 */
#include "WavFile.h"

#include <sndfile.h>

namespace {

// Compressed and 8-bit subtypes, among others, become float, which keeps the samples as write()
// receives them.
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

// ---------------------------------------------------------------- reader

AudioReader::~AudioReader()
{
    if (m_file)
        sf_close(m_file);
}

bool AudioReader::open(const std::string& path, std::string* error)
{
    SF_INFO info{};
    m_path = path;
    m_file = sf_open(path.c_str(), SFM_READ, &info);
    // There is no handle to ask after a failed open, so the message comes from libsndfile's global
    // error state, reached with a null handle.
    if (!m_file) {
        *error = "cannot read " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    if (info.channels < 1) {
        *error = path + " has no channels";
        return false;
    }
    m_format.sampleRate = info.samplerate;
    m_format.channels = info.channels;
    m_format.subtype = info.format & SF_FORMAT_SUBMASK;
    m_format.frames = info.frames > 0 ? int64_t(info.frames) : 0;
    m_position = 0;
    return true;
}

bool AudioReader::read(float* interleaved, int64_t frames, std::string* error)
{
    if (!m_file) {
        *error = "no file open for reading";
        return false;
    }
    int64_t done = 0;
    // A call may deliver only part of the frames, so reading goes on until nothing more comes. The
    // offset counts floats: after 5000 stereo frames it is 10000.
    while (done < frames) {
        const sf_count_t n = sf_readf_float(m_file, interleaved + done * m_format.channels, frames - done);
        if (n <= 0)
            break;
        done += n;
    }
    // Partial reads count too, so that the message below can tell how far the file really went.
    m_position += done;
    if (done == frames)
        return true;
    if (const int status = sf_error(m_file); status != SF_ERR_NO_ERROR)
        *error = "cannot read " + m_path + ": " + sf_error_number(status);
    else
        *error = "cannot read " + m_path + ": it ended after " + std::to_string(m_position) + " of " +
                 std::to_string(m_format.frames) + " frames";
    return false;
}

// ---------------------------------------------------------------- writer

AudioWriter::~AudioWriter()
{
    if (m_file)
        sf_close(m_file);
}

bool AudioWriter::open(int32_t channels, int32_t sampleRate, int32_t subtype, std::string* error)
{
    if (channels < 1) {
        *error = "no channels to write to " + m_path;
        return false;
    }
    // The target comes first because libsndfile writes through its descriptor. SF_FALSE below
    // keeps sf_close from closing that descriptor.
    if (!m_target.open(error))
        return false;
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | outputSubtype(subtype);
    m_file = sf_open_fd(m_target.descriptor(), SFM_WRITE, &info, SF_FALSE);
    if (!m_file) {
        *error = "cannot write " + m_path + ": " + sf_strerror(nullptr);
        return false;
    }
    sf_command(m_file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    return true;
}

bool AudioWriter::write(const float* interleaved, int64_t frames, std::string* error)
{
    if (!m_file) {
        *error = "cannot write " + m_path + ": it is not open";
        return false;
    }
    if (sf_writef_float(m_file, interleaved, frames) != frames) {
        *error = "cannot write " + m_path + ": " + sf_strerror(m_file);
        return false;
    }
    return true;
}

bool AudioWriter::commit(std::string* error)
{
    if (!m_file) {
        *error = "cannot write " + m_path + ": it is not open";
        return false;
    }
    // Closing writes the final header; the descriptor stays with m_target.
    const int closed = sf_close(m_file);
    // Cleared even when closing failed, so the destructor does not close the handle twice and a
    // later write() or commit() reports that nothing is open.
    m_file = nullptr;
    if (closed != 0) {
        *error = "cannot write " + m_path;
        return false;
    }
    return m_target.commit(error);
}
