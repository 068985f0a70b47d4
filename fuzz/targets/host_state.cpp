// The host state chunk, given to a plug-in instance through the module's
// entry (SetChunk), restored on the GUI thread and rendered afterwards. What
// must hold: the output stays finite; the state the host reads back keeps the
// restored preset (name, tags, owner, model) with finite parameter values;
// the restore stores no resource file; the chunk given back keeps to the
// bytes of a bank file that holds its preset alone, while the restore waits
// and after it; nothing outside the data folder changes.

#include "FuzzSupport.h"

#include "AAX_HostABI.h"
#include "AAX_HostedInstance.h"
#include "IBankFile.h"
#include "IController.h"
#include "IPatch.h"
#include "IPatchManager.h"
#include "ZELMParameters.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

using fuzz::Sandbox;

namespace {

constexpr AAX_CTypeID kChunkID = AAX_FourCC("elck");
constexpr int kFrames = 256;
constexpr int kBlocks = 2;

const AAXH_Module& module()
{
    return *AAXH_GetModule(AAXH_ABI_VERSION);
}

void ignoreRequest(void*, AAXH_Instance*, int32_t, double) {}
AAXH_HostCallbacks g_callbacks{nullptr, &ignoreRequest};
AAXH_Instance* g_instance = nullptr;

IController* controller()
{
    auto* parameters = dynamic_cast<ZELMParameters*>(g_instance->Parameters());
    return static_cast<IController*>(parameters->controller());
}

AAX_Result setChunk(const uint8_t* data, size_t size)
{
    std::vector<char> storage(AAX_PLUGIN_CHUNK_HEADER_SIZE + size + 1);
    auto* record = reinterpret_cast<AAX_SPlugInChunk*>(storage.data());
    record->fSize = int32_t(size);
    record->fChunkID = kChunkID;
    if (size)
        std::memcpy(record->fData, data, size);
    return module().setChunk(g_instance, kChunkID, record);
}

QByteArray getChunk()
{
    uint32_t size = 0;
    FUZZ_CHECK(module().chunkSize(g_instance, kChunkID, &size) == AAX_SUCCESS, QString());
    std::vector<char> storage(AAX_PLUGIN_CHUNK_HEADER_SIZE + size + 1);
    auto* record = reinterpret_cast<AAX_SPlugInChunk*>(storage.data());
    FUZZ_CHECK(module().getChunk(g_instance, kChunkID, record, size) == AAX_SUCCESS, QString());
    return QByteArray(record->fData, record->fSize);
}

// Renders on a thread of its own, as the host's render thread; false when a
// sample is not finite.
bool renderFinite()
{
    std::vector<float> inL(kFrames), inR(kFrames), outL(kFrames), outR(kFrames);
    for (int i = 0; i < kFrames; ++i) {
        inL[i] = std::sin(float(i) * 0.05f) * 0.5f;
        inR[i] = (i % 64 < 32) ? 0.25f : -0.25f;
    }
    bool finite = true;
    std::thread render([&] {
        for (int block = 0; block < kBlocks; ++block) {
            float* inputs[] = {inL.data(), inR.data()};
            float* outputs[] = {outL.data(), outR.data()};
            AAXH_Block record{inputs, outputs, kFrames, 0, 120.0, 0};
            if (module().render(g_instance, &record) != AAX_SUCCESS)
                finite = false;
            for (int i = 0; i < kFrames; ++i)
                finite = finite && std::isfinite(outL[i]) && std::isfinite(outR[i]);
        }
    });
    render.join();
    return finite;
}

QString text(const QJsonValue& value)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::initialize(argc, argv);
    Sandbox::get();
    FUZZ_CHECK(module().createInstance(0, 1, &g_callbacks, &g_instance) == AAX_SUCCESS, QString());
    FUZZ_CHECK(module().initialize(g_instance, 44100.0) == AAX_SUCCESS, QString());
    FUZZ_CHECK(renderFinite(), QStringLiteral("the default patch renders"));
    Sandbox::get().snapshot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Sandbox& sandbox = Sandbox::get();
    FUZZ_CHECK(setChunk(data, size) == AAX_SUCCESS, QString());
    // What goes back keeps to the bytes of a bank file that holds its preset
    // alone, whatever came: while the restore waits and after it.
    const qint64 maxBytes = IBankFile::kMaxBankBytes + qint64(sizeof "\"selectedPatch\": ") - 1;
    FUZZ_CHECK(getChunk().size() <= maxBytes, QStringLiteral("while the restore waits"));
    // The restore was queued for the GUI thread.
    QCoreApplication::sendPostedEvents();

    FUZZ_CHECK(renderFinite(), QString::fromUtf8(getChunk()));

    const QJsonObject input =
        QJsonDocument::fromJson(QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size)))
            .object();
    const QJsonObject stored = input.value(QStringLiteral("selectedPatch")).toObject();
    const QByteArray chunk = getChunk();
    FUZZ_CHECK(chunk.size() <= maxBytes, QString::number(chunk.size()));
    const QJsonDocument readBack = QJsonDocument::fromJson(chunk);
    FUZZ_CHECK(readBack.isObject(), QString::fromUtf8(chunk));
    const QJsonObject current = readBack.object().value(QStringLiteral("selectedPatch")).toObject();

    IPatchManager* manager = controller()->patchManager();
    IPatch* restored = manager->patch();
    if (restored != manager->defaultPatch()) {
        for (const char* member : {"name", "owner"})
            FUZZ_CHECK(current.value(QLatin1String(member)).toString() ==
                           stored.value(QLatin1String(member)).toString(),
                       text(current.value(QLatin1String(member))));
        // As text: Qt reads a large integral number back as an integer.
        FUZZ_CHECK(text(current.value(QStringLiteral("model"))) ==
                       text(stored.value(QStringLiteral("model")).toObject()),
                   text(current.value(QStringLiteral("model"))));
        QJsonArray tags;
        for (const QJsonValue& tag : stored.value(QStringLiteral("tags")).toArray())
            tags.append(tag.toString());
        FUZZ_CHECK(current.value(QStringLiteral("tags")).toArray() == tags,
                   text(current.value(QStringLiteral("tags"))));
    }
    const QJsonObject parameters = current.value(QStringLiteral("parameters")).toObject();
    for (auto it = parameters.constBegin(); it != parameters.constEnd(); ++it) {
        FUZZ_CHECK(it.value().isDouble() && std::isfinite(it.value().toDouble()), QString::fromUtf8(chunk));
    }
    FUZZ_CHECK(Sandbox::fileCount(sandbox.dataFolder() + QStringLiteral("/Resources")) == 0,
               text(stored.value(QStringLiteral("resources"))));

    // Back to the Default patch, without the restored one, for the next input.
    if (restored != manager->defaultPatch()) {
        manager->removePatchFromBank(restored, QStringLiteral("Factory"));
        manager->setPatch(manager->defaultPatch());
        restored->deleteLater();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    sandbox.resetDataFolder();
    sandbox.checkOutside();
    return 0;
}
