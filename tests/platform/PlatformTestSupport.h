#pragma once

#include <QJsonObject>

#include <string>
#include <vector>

// Helpers of the platform tests: running the host, audio files, JSON.

struct ProcessResult
{
    int exitCode = -1; // -1 when it did not end by itself in time
    std::string out;
    std::string err;
};

// Runs a program (first argument) with extra NAME=VALUE environment entries.
ProcessResult runProcess(const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment = {}, int timeoutSeconds = 120);
// Runs zelm-host with these arguments.
ProcessResult runHost(const std::vector<std::string>& arguments,
                      const std::vector<std::string>& environment = {});

// A fresh folder under the test's temporary folder.
std::string makeTempDir();
// Copies a folder tree.
bool copyTree(const std::string& from, const std::string& to);

struct Audio
{
    int rate = 44100;
    std::vector<std::vector<float>> channels;
    size_t frames() const { return channels.empty() ? 0 : channels[0].size(); }
};
// format: libsndfile's subtype, float by default.
void writeWav(const std::string& path, const Audio& audio, int subtype = 0);
Audio readWav(const std::string& path);
// A ramp of frames samples per channel, channel c offset by c.
Audio testSignal(int channels, size_t frames, int rate = 44100);

QJsonObject parseJson(const std::string& text);
QJsonObject readJsonFile(const std::string& path);
std::string readText(const std::string& path);
void writeText(const std::string& path, const std::string& text);
