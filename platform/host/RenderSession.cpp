/*
 * Drives an instance through an audio file block by block. renderAudio starts a render thread and
 * keeps its caller in the main loop until that thread sets done. For each block the thread takes a
 * size from BlockSizes, applies the automation due before the block's end, lets StreamWindow bring
 * in the input and renders into the window's output channels. Finished frames are written only
 * when the window refills, so a last flush follows the final block. The thread works on
 * renderAudio's own locals, which the join keeps alive.
 */
#include "RenderSession.h"

#include "MainLoop.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

// A size below 1 leaves no frames to hand out, so the first next() returns 0 instead of taking
// m_size 0 for random sizes. 1000 frames in blocks of 300 give 300, 300, 300, 100, then 0.
BlockSizes BlockSizes::fixed(int64_t frames, int32_t size)
{
    BlockSizes sizes;
    sizes.m_remaining = size < 1 ? 0 : frames;
    sizes.m_size = size;
    sizes.m_largest = int32_t(std::min<int64_t>(size, std::max<int64_t>(frames, 0)));
    return sizes;
}

BlockSizes BlockSizes::random(int64_t frames, uint32_t seed)
{
    BlockSizes sizes;
    sizes.m_remaining = frames;
    sizes.m_largest = int32_t(std::min<int64_t>(kLargestRandom, std::max<int64_t>(frames, 0)));
    sizes.m_generator.seed(seed);
    return sizes;
}

int32_t BlockSizes::next()
{
    if (m_remaining <= 0)
        return 0;
    // The remainder is 0 to 4095; adding 1 keeps a drawn size from being 0, which the caller takes
    // for the end.
    const int64_t wanted = m_size > 0 ? m_size : int64_t(m_generator() % kLargestRandom) + 1;
    const auto size = int32_t(std::min(wanted, m_remaining));
    m_remaining -= size;
    return size;
}

namespace {

// Frames read (and written) at a time, when no block is longer.
constexpr int32_t kStreamFrames = 8192;

// A window over the file: the instance's input channels for frames
// [0, filled) of the window and its output channels for the same frames.
// Frames before head have been rendered; a refill writes them out and moves
// the rest to the front before reading on.
class StreamWindow
{
public:
    StreamWindow(AudioReader& reader, int32_t inputChannels, AudioWriter* writer, int32_t outputChannels,
                 int32_t largestBlock)
        : m_reader(reader), m_writer(writer), m_fileChannels(reader.format().channels),
          m_capacity(std::max(kStreamFrames, largestBlock)), m_unread(reader.format().frames),
          m_inputs(size_t(inputChannels)), m_outputs(size_t(outputChannels)),
          m_fileFrames(size_t(m_capacity) * size_t(m_fileChannels)),
          m_outputFrames(writer ? size_t(m_capacity) * size_t(outputChannels) : 0)
    {
        for (auto& channel : m_inputs)
            channel.assign(size_t(m_capacity), 0.0f);
        for (auto& channel : m_outputs)
            channel.assign(size_t(m_capacity), 0.0f);
    }

    // Makes the next `frames` frames available at head; false (error set)
    // when they cannot be read or the frames before cannot be written.
    bool prepare(int32_t frames, std::string* error)
    {
        // With blocks of 3000 and a capacity of 8192, the third block would end at 9000: the first
        // 6000 frames are flushed, the 2192 left over move to the front and up to 6000 more are
        // read.
        if (m_head + frames <= m_filled)
            return true;
        if (!flush(error))
            return false;
        const int64_t kept = m_filled - m_head;
        // The outputs need no move, as the kept frames are not rendered yet. Source and target can
        // overlap, hence memmove.
        for (auto& channel : m_inputs)
            std::memmove(channel.data(), channel.data() + m_head, size_t(kept) * sizeof(float));
        m_filled = kept;
        m_head = 0;
        m_written = 0;
        // Limited to m_unread because read() fails when it gets fewer frames than it was asked
        // for. Once the whole file is in, count is 0.
        const int64_t count = std::min<int64_t>(m_capacity - m_filled, m_unread);
        if (!m_reader.read(m_fileFrames.data(), count, error))
            return false;
        const float* source = m_fileFrames.data();
        if (m_inputs.size() == 2 && m_fileChannels == 2) { // the usual case, in one pass
            float* left = m_inputs[0].data() + m_filled;
            float* right = m_inputs[1].data() + m_filled;
            for (int64_t f = 0; f < count; ++f) {
                left[f] = source[2 * f];
                right[f] = source[2 * f + 1];
            }
        } else {
            for (size_t c = 0; c < m_inputs.size(); ++c) {
                // A mono file feeds its channel 0 to every input; a file wider than the inputs has
                // its extra channels left out.
                const int32_t from = std::min(int32_t(c), m_fileChannels - 1);
                float* target = m_inputs[c].data() + m_filled;
                for (int64_t f = 0; f < count; ++f)
                    target[f] = source[f * m_fileChannels + from];
            }
        }
        m_filled += count;
        m_unread -= count;
        // The capacity covers the largest block, so a shortfall here means the block sizes add up
        // to more frames than the file's header gave.
        if (m_head + frames > m_filled) {
            *error = "the input ended early";
            return false;
        }
        return true;
    }

    // The channel pointers of the `frames` frames at head, then moves on.
    void take(int32_t frames, std::vector<float*>& inputs, std::vector<float*>& outputs)
    {
        for (size_t c = 0; c < inputs.size(); ++c)
            inputs[c] = m_inputs[c].data() + m_head;
        for (size_t c = 0; c < outputs.size(); ++c)
            outputs[c] = m_outputs[c].data() + m_head;
        // This counts the block as rendered before the caller renders it, so no flush() may come
        // in between. The pointers serve until the next prepare(), which may shift the window.
        m_head += frames;
    }

    // Writes out the frames rendered and not yet written.
    bool flush(std::string* error)
    {
        if (!m_writer || m_head <= m_written)
            return true;
        const int64_t count = m_head - m_written;
        const size_t channels = m_outputs.size();
        float* target = m_outputFrames.data();
        if (channels == 2) { // the usual case, in one pass
            const float* left = m_outputs[0].data() + m_written;
            const float* right = m_outputs[1].data() + m_written;
            for (int64_t f = 0; f < count; ++f) {
                target[2 * f] = left[f];
                target[2 * f + 1] = right[f];
            }
        } else {
            for (size_t c = 0; c < channels; ++c) {
                const float* source = m_outputs[c].data() + m_written;
                for (int64_t f = 0; f < count; ++f)
                    target[size_t(f) * channels + c] = source[f];
            }
        }
        // Advanced before the write, so a chunk that failed is not tried again.
        m_written = m_head;
        return m_writer->write(target, count, error);
    }

private:
    AudioReader& m_reader;
    AudioWriter* m_writer;
    // These two size the buffers in the constructor, so they must stay declared before them.
    const int32_t m_fileChannels;
    const int32_t m_capacity;
    int64_t m_unread;
    int64_t m_filled = 0;
    int64_t m_head = 0;
    int64_t m_written = 0; // the frames before this are written out
    std::vector<std::vector<float>> m_inputs;
    std::vector<std::vector<float>> m_outputs;
    std::vector<float> m_fileFrames;   // interleaved, as read
    std::vector<float> m_outputFrames; // interleaved, to write
};

} // namespace

RenderResult renderAudio(HostInstance& instance, AudioReader& input, int32_t inputChannels,
                         AudioWriter* output, int32_t outputChannels, RenderSettings settings)
{
    RenderResult result;
    StreamWindow window(input, inputChannels, output, outputChannels, settings.blocks.largest());
    // Exactly as many channel pointers as the stems have channels.
    std::vector<float*> inputs(static_cast<size_t>(inputChannels));
    std::vector<float*> outputs(static_cast<size_t>(outputChannels));
    std::atomic<bool> done{false};

    std::thread render([&] {
        pthread_setname_np(pthread_self(), "render");
        size_t next = 0;
        int64_t start = 0;
        for (int64_t b = 0;; ++b) {
            const int32_t frames = settings.blocks.next();
            if (frames == 0)
                break;
            const int64_t end = start + frames;
            // For a block of frames 512 to 1023, end is 1024: a change at 1023 is applied now, one
            // at 1024 waits for the next block. Since next only moves forward, the list must be
            // sorted, and changes past the last block are not applied.
            for (; next < settings.automation.size() && settings.automation[next].frame < end; ++next) {
                const AutomationEvent& event = settings.automation[next];
                result.result = instance.setParameter(event.index, event.value);
                if (result.result != AAX_SUCCESS)
                    break;
                ++result.automationApplied;
            }
            if (result.result != AAX_SUCCESS) {
                result.failedBlock = b;
                break;
            }
            // failedBlock stays -1 here: a file failure shows in fileError alone.
            if (!window.prepare(frames, &result.fileError))
                break;
            window.take(frames, inputs, outputs);
            AAXH_Block block{inputs.data(), outputs.data(), frames, settings.playing, settings.tempo, 0};
            result.result = instance.render(&block);
            if (result.result != AAX_SUCCESS) {
                result.failedBlock = b;
                break;
            }
            if (block.deliveredChanges > 0)
                result.deliveries.push_back({b, start, block.deliveredChanges});
            ++result.blocks;
            result.frames = end;
            start = end;
            if (settings.pace.count() > 0)
                std::this_thread::sleep_for(settings.pace);
        }
        if (result.result == AAX_SUCCESS && result.fileError.empty())
            window.flush(&result.fileError);
        // The loop is left only by break, so a failed render gets here too and the main thread can
        // stop waiting. The store precedes the wake so that the woken loop finds done set.
        done.store(true, std::memory_order_release);
        MainLoop::wake();
    });
    MainLoop::runUntil(done);
    render.join();
    return result;
}
