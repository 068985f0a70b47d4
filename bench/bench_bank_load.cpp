// What the data files cost a plug-in instance's load: creating a controller
// (whose patch manager reads the local bank, the custom banks and the
// favourites) with no data files; with the largest set of files the caps of
// IBankFile let in, shaped to cost the most per byte and per value: tag
// lists as long as a preset may have, and the bytes left over in long names;
// with the largest single preset the caps let in (the most parameters and
// tags, and a name that fills a bank file); and with a preset of 225,000
// parameter ids, which a bank file's bytes and values hold but a preset may
// not.
//
// Besides the time, each benchmark reports the peak memory a load adds
// (peak_MB: the process's peak resident size during one creation, less its
// resident size before; the peak is reset before every creation). The runs
// differ from the first by what the data files cost.

#include "BenchSupport.h"
#include "IAudioHost.h"
#include "IBankFile.h"
#include "IPatch.h"
#include "IPatchBank.h"
#include "IPatchManager.h"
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

namespace {

using bench::resetPeak;
using bench::statusKb;

void clearDataFolder()
{
    const QDir folder(ISystem::path(QString()));
    for (const QString& file : folder.entryList({QStringLiteral("*.json")}, QDir::Files))
        QFile::remove(folder.filePath(file));
}

// Written in the form a save writes, so that the file holds what the bank
// holds once read (the reader measures that form).
void writeBank(const QString& name, const QJsonArray& presets)
{
    QFile file(ISystem::path(name));
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(file.fileName()));
    file.write(IBankFile::text(presets));
}

// The values of a bank of presets, as the reader counts them.
qint64 valuesOf(const QJsonArray& presets)
{
    return IBankFile::valueWeight(IBankFile::countValues(IBankFile::text(presets)));
}

// The parameters object of a preset with the ids 0 to count - 1, built as
// the parser builds one (text in, object out: no key inserted one by one).
// Ten take the value a save writes for 0.3; more take 0, the shortest.
QJsonObject parametersOf(int count)
{
    const QByteArray value = count <= 10 ? "0.30000001192092896" : "0";
    QByteArray text = "{";
    for (int id = 0; id < count; ++id)
        text += (id ? ",\"" : "\"") + QByteArray::number(id) + "\":" + value;
    text += "}";
    return QJsonDocument::fromJson(text).object();
}

// A preset with every member a save writes, and the given name and tags.
QJsonObject fullPreset(const QString& name, const QJsonArray& tags, int parameterCount = 10)
{
    const QJsonObject parameters = parametersOf(parameterCount);
    return QJsonObject{{"app_version", QCoreApplication::applicationVersion()},
                       {"attached", QJsonArray{}},
                       {"channels", QJsonArray{}},
                       {"id", ""},
                       {"model", QJsonObject{}},
                       {"name", name},
                       {"owner", ""},
                       {"parameters", parameters},
                       {"resources", QJsonObject{}},
                       {"resources_deleted", QJsonArray{}},
                       {"tags", tags}};
}

// The largest data files the caps let in: the shared caps filled by five
// bank files (local.json and four custom banks) of tag-heavy presets (each
// tag a value of a few bytes), with the bytes left in long names.
void writeWorstCase()
{
    clearDataFolder();
    QJsonArray tags;
    for (int i = 0; i < IBankFile::kMaxTagsPerPreset; ++i)
        tags.append(QString(QChar('a' + i % 26)));
    const QJsonObject tagged = fullPreset(QStringLiteral("t"), tags);
    const qint64 perPreset = valuesOf(QJsonArray{tagged}) - 1;
    const qint64 taggedBytes = IBankFile::text(QJsonArray{tagged}).size();

    const int files = 5;
    qint64 valuesLeft = IBankFile::kMaxLoadedValues - 200;
    qint64 bytesLeft = IBankFile::kMaxLoadedBytes - 4096;
    for (int f = 0; f < files; ++f) {
        const qint64 fileValues = valuesLeft / (files - f);
        const qint64 fileBytes = bytesLeft / (files - f);
        QJsonArray presets;
        // Tagged presets while both the values and half the bytes last.
        while ((presets.size() + 2) * perPreset < fileValues &&
               (presets.size() + 1) * taggedBytes < fileBytes / 2 &&
               presets.size() < IBankFile::kMaxBankPresets - 10)
            presets.append(tagged);
        // The rest of the bytes as long names, in presets of at most 256 KiB.
        qint64 longBytes = fileBytes - IBankFile::text(presets).size() - 2048;
        while (longBytes > 1024) {
            const int length = int(qMin<qint64>(longBytes - 1024, 256 * 1024));
            presets.append(fullPreset(QString(length, QChar('n')), {}));
            longBytes = fileBytes - IBankFile::text(presets).size() - 2048;
        }
        const QString name = f == 0 ? QStringLiteral("local.json") : QStringLiteral("custom%1.json").arg(f);
        writeBank(name, presets);
        bytesLeft -= IBankFile::text(presets).size();
        valuesLeft -= valuesOf(presets);
    }
    // Favourites naming presets no bank holds (each would become a stand-in).
    QJsonArray favorites;
    for (int i = 0; i < 50; ++i)
        favorites.append(QJsonObject{{"id", QString::number(i)}, {"name", "gone"}, {"bank_name", "Local"}});
    writeBank(QStringLiteral("favorites.json"), favorites);
}

// One preset in local.json: the given number of parameter ids, tags as
// many as a preset may have, and a name that takes the bytes up to the
// caps of a bank file (the room the parameters leave).
void writeOnePreset(int parameterCount)
{
    clearDataFolder();
    QJsonArray tags;
    for (int i = 0; i < IBankFile::kMaxTagsPerPreset; ++i)
        tags.append(QString(QChar('a' + i % 26)));
    QJsonObject preset = fullPreset(QStringLiteral("n"), tags, parameterCount);
    const qint64 bytes = IBankFile::text(QJsonArray{preset}).size();
    const qint64 values = valuesOf(QJsonArray{preset});
    if (bytes < IBankFile::kMaxBankBytes - 1024 && values <= IBankFile::kMaxLoadedValues)
        preset.insert(QStringLiteral("name"),
                      QString(int(IBankFile::kMaxBankBytes - bytes - 1024), QChar('n')));
    writeBank(QStringLiteral("local.json"), QJsonArray{preset});
}

void load(benchmark::State& state)
{
    qint64 peakKb = 0;
    qint64 presets = 0;
    qint64 tags = 0;
    qint64 nameChars = 0;
    qint64 parameters = 0;
    for (auto _ : state) {
        state.PauseTiming();
        resetPeak();
        const qint64 before = statusKb("VmRSS");
        state.ResumeTiming();
        auto* controller = new ZMController(qApp, IAudioHost::Hosted);
        benchmark::DoNotOptimize(controller);
        state.PauseTiming();
        peakKb = qMax(peakKb, statusKb("VmHWM") - before);
        presets = tags = nameChars = parameters = 0;
        for (const IPatchBank* bank : controller->patchManager()->banks()) {
            for (const IPatch* patch : bank->patches()) {
                ++presets;
                tags += patch->tags().size();
                nameChars += patch->name().size();
                parameters += patch->getParameterIds().size();
            }
        }
        state.ResumeTiming();
        delete controller;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // What was loaded, to show that the files were read and not refused.
    state.counters["peak_MB"] = double(peakKb) / 1024.0;
    state.counters["presets"] = double(presets);
    state.counters["tags"] = double(tags);
    state.counters["name_chars"] = double(nameChars);
    state.counters["parameters"] = double(parameters);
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

// The largest preset the caps let in: as many parameters and tags as a
// preset may have, and a name that fills the bytes of a bank file.
void BM_LoadWithTheLargestPreset(benchmark::State& state)
{
    writeOnePreset(IBankFile::kMaxParametersPerPreset);
    load(state);
    clearDataFolder();
}
BENCHMARK(BM_LoadWithTheLargestPreset)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A local bank of one preset with 225,000 parameter ids: within the bytes
// and values of a bank file, over the parameters of a preset.
void BM_LoadWithAPresetOf225000ParameterIds(benchmark::State& state)
{
    writeOnePreset(225000);
    load(state);
    clearDataFolder();
}
BENCHMARK(BM_LoadWithAPresetOf225000ParameterIds)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    bench::usePrivateHome(home);
    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Corvessa"));
    QCoreApplication::setApplicationName(QStringLiteral("ZELM"));
    delete new ZMController(qApp, IAudioHost::Hosted); // the process-wide tables, once
    if (!resetPeak())
        qWarning("Cannot reset the peak resident size: peak_MB is the process's peak so far");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
