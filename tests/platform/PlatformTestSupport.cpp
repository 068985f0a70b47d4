/*
 * Runs child programs and captures how they end and what they print, and gives the tests temporary
 * folders, WAV files through libsndfile and JSON through Qt. A child writes to files in a new
 * folder rather than to pipes, and they are read back once the child has been waited for. runHost
 * builds on runProcess, and readJsonFile on readText and parseJson. A WAV file that cannot be
 * opened and text that does not parse are recorded as test failures, yet the caller still gets an
 * empty value to go on with.
 */
#include "PlatformTestSupport.h"

#include "LeakTracerCrash.h"

#include <QJsonDocument>

#include <fcntl.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

// Polls the child instead of blocking in waitpid, which lets the time limit be enforced. The first
// argument must be a path, because execve does not search PATH.
ProcessResult runProcess(const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment, int timeoutSeconds)
{
    ProcessResult result;
    const std::string dir = makeTempDir();
    const std::string outPath = dir + "/stdout", errPath = dir + "/stderr";
    // Everything the child needs is made before fork().
    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        // An inherited entry gives way to an extra one of the same name, as a lookup in a block
        // holding both could find the old value. With HOME=/x passed in, the parent's HOME is left
        // out and HOME=/x is appended below.
        for (const std::string& extra : environment)
            replaced = replaced || extra.substr(0, extra.find('=')) == name;
        if (!replaced)
            entries.push_back(entry);
    }
    entries.insert(entries.end(), environment.begin(), environment.end());
    // These arrays point into the strings of entries and args, so neither vector may change from
    // here until execve. Both need the closing null pointer.
    std::vector<char*> envp, argv;
    for (std::string& entry : entries)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = arguments;
    for (std::string& argument : args)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    // The close-on-exec flag does not carry over to the copies made by dup2, so the new program
    // keeps only descriptors 1 and 2.
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        execve(argv[0], argv.data(), envp.data());
        // Reached only when execve fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent, which exit would run and flush a second time.
        _exit(127);
    }
    close(out);
    close(err);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            // A signal is reported the way a shell does it: SIGSEGV, number 11 on Linux, gives
            // 139.
            result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // Reaps the killed child, so no zombie stays behind. exitCode keeps its -1, and the
            // output written so far is still read.
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    result.out = readText(outPath);
    result.err = readText(errPath);
    return result;
}

ProcessResult runHost(const std::vector<std::string>& arguments, const std::vector<std::string>& environment)
{
    std::vector<std::string> all{ZELM_HOST_PATH};
    all.insert(all.end(), arguments.begin(), arguments.end());
    ProcessResult result = runProcess(all, environment);
    // A host that did its work and lost only its leak check counts as ended
    // well; this test then ends with failure and runs again.
    if (setAsideLeakTracerCrash(result.exitCode, result.err))
        result.exitCode = 0;
    return result;
}

std::string makeTempDir()
{
    const char* base = std::getenv("TMPDIR");
    // mkdtemp replaces the six X in place, so it needs this writable string. An empty TMPDIR
    // counts as unset.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/platform-XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    return pattern;
}

bool copyTree(const std::string& from, const std::string& to)
{
    std::error_code error;
    // No overwrite option is given, so a file that already exists at the destination makes the
    // copy fail.
    std::filesystem::copy(from, to, std::filesystem::copy_options::recursive, error);
    return !error;
}

void writeWav(const std::string& path, const Audio& audio, int subtype)
{
    SF_INFO info{};
    info.samplerate = audio.rate;
    info.channels = int(audio.channels.size());
    info.format = SF_FORMAT_WAV | (subtype ? subtype : SF_FORMAT_FLOAT);
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // On failure this leaves the function at once; it works only because the function returns
    // void.
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    std::vector<float> interleaved;
    // libsndfile takes samples frame by frame: two channels are written as L0 R0 L1 R1. The frame
    // count comes from channel 0, so the other channels must be at least as long.
    for (size_t f = 0; f < audio.frames(); ++f)
        for (const auto& channel : audio.channels)
            interleaved.push_back(channel[f]);
    EXPECT_EQ(sf_writef_float(file, interleaved.data(), sf_count_t(audio.frames())),
              sf_count_t(audio.frames()));
    sf_close(file);
}

Audio readWav(const std::string& path)
{
    Audio audio;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        ADD_FAILURE() << "cannot read " << path;
        return audio;
    }
    audio.rate = info.samplerate;
    std::vector<float> interleaved(size_t(info.frames * info.channels));
    sf_readf_float(file, interleaved.data(), info.frames);
    sf_close(file);
    audio.channels.assign(size_t(info.channels), std::vector<float>(size_t(info.frames)));
    // Undoes the interleaving: with two channels, frame 3 of channel 1 is at index 3 * 2 + 1 = 7.
    for (sf_count_t f = 0; f < info.frames; ++f)
        for (int c = 0; c < info.channels; ++c)
            audio.channels[size_t(c)][size_t(f)] = interleaved[size_t(f * info.channels + c)];
    return audio;
}

Audio testSignal(int channels, size_t frames, int rate)
{
    Audio audio;
    audio.rate = rate;
    audio.channels.assign(size_t(channels), std::vector<float>(frames));
    // The ramp starts at 1/2048, not at zero, and repeats every 1000 frames: channel 0 runs from
    // 1/2048 to 1000/2048, channel 1 the same plus 0.25.
    for (int c = 0; c < channels; ++c)
        for (size_t f = 0; f < frames; ++f)
            audio.channels[size_t(c)][f] = float((f % 1000) + 1) / 2048.0f + float(c) * 0.25f;
    return audio;
}

QJsonObject parseJson(const std::string& text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    // Valid JSON whose top level is an array passes this check and gives an empty object.
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << "\n" << text;
    return document.object();
}

QJsonObject readJsonFile(const std::string& path)
{
    return parseJson(readText(path));
}

std::string readText(const std::string& path)
{
    // A file that cannot be opened gives an empty string and no test failure.
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void writeText(const std::string& path, const std::string& text)
{
    // The temporary stream closes at the end of the statement, so the text is written out before
    // the function returns.
    std::ofstream(path, std::ios::binary) << text;
}
