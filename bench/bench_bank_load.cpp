// What the data files cost a plug-in instance's load: creating a controller
// (whose patch manager reads the local bank, the custom banks and the
// favourites) with no data files, and with the largest set of files the caps
// of IBankFile let in, shaped to cost the most per byte and per value: tag
// lists as long as a preset may have, and the bytes left over in long names.
//
// Besides the time, each benchmark reports the peak memory a load adds
// (peak_MB: the process's peak resident size during one creation, less its
// resident size before; the peak is reset before every creation). The two
// runs differ by what the data files cost.

#include "IAudioHost.h"
#include "IBankFile.h"
#include "ISystem.h"
#include "ZMController.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

namespace {

// A line of /proc/self/status in kilobytes ("VmHWM", "VmRSS").
qint64 statusKb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.compare(0, prefix.size(), prefix) == 0)
            return std::stoll(line.substr(prefix.size()));
    }
    return -1;
}

// Resets the peak resident size to the current one.
bool resetPeak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return bool(clear);
}

void clearDataFolder()
{
    const QDir folder(ISystem::path(QString()));
    for (const QString& file : folder.entryList({QStringLiteral("*.json")}, QDir::Files))
        QFile::remove(folder.filePath(file));
}

void writeBank(const QString& name, const QJsonArray& presets)
{
    QFile file(ISystem::path(name));
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(file.fileName()));
    file.write(QJsonDocument(presets).toJson(QJsonDocument::Compact));
}

// The values a bank of presets counts for, as the reader counts them.
qint64 valuesOf(const QJsonArray& presets)
{
    return IBankFile::valueWeight(
        IBankFile::countValues(QJsonDocument(presets).toJson(QJsonDocument::Compact)));
}

// The largest data files the caps let in: every file at the caps of its own,
// and together at the shared caps, as tag-heavy presets (each tag a value of
// four bytes) and, with the bytes left, presets with long names.
void writeWorstCase()
{
    clearDataFolder();
    QJsonArray tags;
    for (int i = 0; i < IBankFile::kMaxTagsPerPreset; ++i)
        tags.append(QString(QChar('a' + i % 26)));
    const QJsonObject tagged{{"name", "t"}, {"parameters", QJsonObject{}}, {"tags", tags}};
    const qint64 perPreset = valuesOf(QJsonArray{tagged}) - 1;

    // Room for the long names and the favourites' values.
    const int files = 5; // local.json and four custom banks
    qint64 valuesLeft = IBankFile::kMaxLoadedValues - 2000;
    qint64 bytesLeft = IBankFile::kMaxLoadedBytes;
    const int taggedPerFile =
        int(qMin<qint64>(valuesLeft / perPreset / files, IBankFile::kMaxBankPresets - 10));
    for (int f = 0; f < files; ++f) {
        QJsonArray presets;
        for (int i = 0; i < taggedPerFile; ++i)
            presets.append(tagged);
        // The bytes left to this file as long names, in presets of 256 KiB.
        const qint64 used = QJsonDocument(presets).toJson(QJsonDocument::Compact).size();
        qint64 longBytes = qMin(bytesLeft / (files - f), IBankFile::kMaxBankBytes) - used - 64 * 1024;
        while (longBytes > 0) {
            const int length = int(qMin<qint64>(longBytes, 256 * 1024));
            presets.append(QJsonObject{{"name", QString(length, QChar('n'))}, {"parameters", QJsonObject{}}});
            longBytes -= length + 40;
        }
        const QString name = f == 0 ? QStringLiteral("local.json") : QStringLiteral("custom%1.json").arg(f);
        writeBank(name, presets);
        bytesLeft -= QFileInfo(ISystem::path(name)).size();
        valuesLeft -= valuesOf(presets);
    }
    // Favourites naming presets no bank holds (each becomes a stand-in).
    QJsonArray favorites;
    for (int i = 0; i < 50; ++i)
        favorites.append(QJsonObject{{"id", QString::number(i)}, {"name", "gone"}, {"bank_name", "Local"}});
    writeBank(QStringLiteral("favorites.json"), favorites);
}

void load(benchmark::State& state)
{
    delete new ZMController(qApp, IAudioHost::Hosted); // the process-wide tables, once
    qint64 peakKb = 0;
    for (auto _ : state) {
        state.PauseTiming();
        resetPeak();
        const qint64 before = statusKb("VmRSS");
        state.ResumeTiming();
        auto* controller = new ZMController(qApp, IAudioHost::Hosted);
        benchmark::DoNotOptimize(controller);
        state.PauseTiming();
        peakKb = qMax(peakKb, statusKb("VmHWM") - before);
        state.ResumeTiming();
        delete controller;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    state.counters["peak_MB"] = double(peakKb) / 1024.0;
}

void BM_LoadWithoutDataFiles(benchmark::State& state)
{
    clearDataFolder();
    load(state);
}
BENCHMARK(BM_LoadWithoutDataFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_LoadWithDataFilesAtTheCaps(benchmark::State& state)
{
    writeWorstCase();
    load(state);
    clearDataFolder();
}
BENCHMARK(BM_LoadWithDataFilesAtTheCaps)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    // A private home, so the settings and the data folder are fresh ones.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Corvessa"));
    QCoreApplication::setApplicationName(QStringLiteral("ZELM"));
    if (!resetPeak())
        qWarning("Cannot reset the peak resident size: peak_MB is the process's peak so far");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
