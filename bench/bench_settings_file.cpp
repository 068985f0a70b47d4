// The settings file's reader and writer at what the product writes and at the
// caps that bound what they read and write: a file at both caps must stay
// cheap to refuse, read or write back at every plug-in load.

#include "ISettingsFile.h"

#include <QCryptographicHash>

#include <benchmark/benchmark.h>

namespace {

QString hashed(const QString& key)
{
    return QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex());
}

// About what the product stores with sixteen MIDI ports each way and ten
// add-ons.
QByteArray productFile()
{
    QSettings::SettingsMap map;
    for (const char* key : {"accessesCount", "sessions", "colorScheme", "colorSchemeMode", "defaultModule",
                            "mpePitchBendRange", "performanceMode"})
        map.insert(hashed(QLatin1String(key)), 12);
    for (const char* key : {"backgroundAudio", "mpeEnabled", "notifications", "performanceVisible",
                            "midiClockIn", "midiClockOut", "fullscreen"})
        map.insert(hashed(QLatin1String(key)), true);
    map.insert(hashed(QStringLiteral("favorite")), QStringLiteral("Slow Ringer"));
    map.insert(hashed(QStringLiteral("knobsSensitivity")), 0.63);
    QVariantMap devices;
    for (int i = 0; i < 16; ++i)
        devices.insert(QStringLiteral("USB MIDI Interface Port %1").arg(i),
                       QVariantMap{{QStringLiteral("active"), i % 2 == 0}});
    map.insert(hashed(QStringLiteral("activeInputMidiDevices")), devices);
    map.insert(hashed(QStringLiteral("activeOutputMidiDevices")), devices);
    for (int i = 0; i < 10; ++i)
        map.insert(hashed(QStringLiteral("addon/com.corvessa.pack%1").arg(i)), true);
    return ISettingsFile::serialize(map);
}

// As many device-map lines as fit under the size cap, up to the key cap.
QByteArray fileAtTheCaps()
{
    QByteArray line;
    for (const QByteArray& candidate : productFile().split('\n')) {
        if (candidate.contains("@Variant("))
            line = candidate;
    }
    QByteArray text = "[General]\n";
    for (int i = 0; i < ISettingsFile::kMaxKeys && text.size() + line.size() + 8 < ISettingsFile::kMaxBytes;
         ++i)
        text += QByteArray::number(i) + line.mid(line.indexOf('=')) + '\n';
    return text;
}

void run(benchmark::State& state, const QByteArray& text)
{
    for (auto _ : state) {
        QSettings::SettingsMap map;
        benchmark::DoNotOptimize(ISettingsFile::parse(text, map));
        benchmark::DoNotOptimize(map);
    }
    state.SetBytesProcessed(qint64(state.iterations()) * text.size());
}

void BM_ReadProductFile(benchmark::State& state)
{
    run(state, productFile());
}
BENCHMARK(BM_ReadProductFile);

void BM_ReadFileAtTheCaps(benchmark::State& state)
{
    run(state, fileAtTheCaps());
}
BENCHMARK(BM_ReadFileAtTheCaps)->Unit(benchmark::kMillisecond);

// Refused after counting the keys, before any value is parsed.
void BM_RefuseOneKeyTooMany(benchmark::State& state)
{
    QByteArray text = "[General]\n";
    for (int i = 0; i <= ISettingsFile::kMaxKeys; ++i)
        text += "k" + QByteArray::number(i) + "=1\n";
    run(state, text);
}
BENCHMARK(BM_RefuseOneKeyTooMany)->Unit(benchmark::kMicrosecond);

// Lines that open a section and never close it.
void BM_ReadUnclosedSections(benchmark::State& state)
{
    QByteArray text;
    while (text.size() < ISettingsFile::kMaxBytes - 2)
        text += "[\n";
    run(state, text);
}
BENCHMARK(BM_ReadUnclosedSections)->Unit(benchmark::kMillisecond);

void BM_WriteProductFile(benchmark::State& state)
{
    QSettings::SettingsMap map;
    ISettingsFile::parse(productFile(), map);
    for (auto _ : state)
        benchmark::DoNotOptimize(ISettingsFile::serialize(map));
}
BENCHMARK(BM_WriteProductFile);

// Writing back a file at both caps, as every save of such a file does.
void BM_WriteFileAtTheCaps(benchmark::State& state)
{
    QSettings::SettingsMap map;
    ISettingsFile::parse(fileAtTheCaps(), map);
    for (auto _ : state)
        benchmark::DoNotOptimize(ISettingsFile::serialize(map));
}
BENCHMARK(BM_WriteFileAtTheCaps)->Unit(benchmark::kMillisecond);

} // namespace
