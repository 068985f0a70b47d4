// Host state chunks from outside, through the module's entry: what a restore
// may open, copy and keep. The fixtures in fixtures/ are the chunks as a host
// would hand them back; "@SOURCE@" stands for a path the test makes.

#include "AAX_HostABI.h"
#include "AAX_HostedInstance.h"
#include "IController.h"
#include "IPatchManager.h"
#include "ISystem.h"
#include "TreeSnapshot.h"
#include "ZELMParameters.h"
#include "ZMKernel.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>

#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr AAX_CTypeID kChunkID = AAX_FourCC("elck");
const QByteArray kSecret = "not for the data folder 0xC0FFEE";

const AAXH_Module& module()
{
    return *AAXH_GetModule(AAXH_ABI_VERSION);
}

QByteArray fixture(const QString& name, const QString& source = QString())
{
    QFile file(QStringLiteral(ZELM_PLUGIN_FIXTURES) + QLatin1Char('/') + name);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(file.fileName());
    QByteArray text = file.readAll();
    return text.replace("@SOURCE@", source.toUtf8());
}

class Instance
{
public:
    Instance()
    {
        EXPECT_EQ(module().createInstance(0, 1, &callbacks, &instance), AAX_SUCCESS);
        EXPECT_EQ(module().initialize(instance, 44100.0), AAX_SUCCESS);
    }
    ~Instance() { module().destroyInstance(instance); }

    IController* controller() const
    {
        return static_cast<IController*>(dynamic_cast<ZELMParameters*>(instance->Parameters())->controller());
    }

    QByteArray chunk()
    {
        uint32_t size = 0;
        EXPECT_EQ(module().chunkSize(instance, kChunkID, &size), AAX_SUCCESS);
        std::vector<char> storage(AAX_PLUGIN_CHUNK_HEADER_SIZE + size + 1);
        auto* record = reinterpret_cast<AAX_SPlugInChunk*>(storage.data());
        EXPECT_EQ(module().getChunk(instance, kChunkID, record, size), AAX_SUCCESS);
        return QByteArray(record->fData, record->fSize);
    }

    // Hands data to the plug-in and lets the queued restore run.
    void restore(const QByteArray& data)
    {
        std::vector<char> storage(AAX_PLUGIN_CHUNK_HEADER_SIZE + std::size_t(data.size()) + 1);
        auto* record = reinterpret_cast<AAX_SPlugInChunk*>(storage.data());
        record->fSize = int32_t(data.size());
        record->fChunkID = kChunkID;
        std::memcpy(record->fData, data.constData(), std::size_t(data.size()));
        EXPECT_EQ(module().setChunk(instance, kChunkID, record), AAX_SUCCESS);
        QCoreApplication::processEvents();
    }

    QJsonObject selectedPatch()
    {
        return QJsonDocument::fromJson(chunk()).object().value("selectedPatch").toObject();
    }

    AAXH_HostCallbacks callbacks{nullptr, nullptr};
    AAXH_Instance* instance = nullptr;
};

bool anyFileHolds(const QString& folder, const QByteArray& bytes)
{
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(bytes))
            return true;
    }
    return false;
}

enum class Source
{
    RegularFile,
    Fifo
};

class ResourceSourceInState : public ::testing::TestWithParam<Source>
{
};

} // namespace

// A state may name any path as a resource's source. A restore must neither
// copy that file into the data folder nor open it (a FIFO would block the GUI
// thread in open() for good: the test's time-out catches that), and the
// record comes back in the state as it was.
TEST_P(ResourceSourceInState, IsNeverOpenedAndComesBackAsItWas)
{
    const QString root = qEnvironmentVariable("ZELM_TEST_ROOT", QDir::tempPath());
    const QString outside = QDir::tempPath() + "/outside";
    ASSERT_TRUE(QDir().mkpath(outside));
    const QString source = outside + (GetParam() == Source::Fifo ? "/pipe" : "/secret.txt");
    if (GetParam() == Source::Fifo) {
        ASSERT_EQ(::mkfifo(QFile::encodeName(source).constData(), 0600), 0);
    } else {
        QFile secret(source);
        ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
        secret.write(kSecret);
    }

    Instance instance;
    const QString data = QDir::cleanPath(ISystem::path(QString()));
    const auto before = test_support::treeSnapshot(root, {data});
    const QByteArray state = fixture("state-resource-source.json", source);
    const QJsonObject stored = QJsonDocument::fromJson(state).object().value("selectedPatch").toObject();
    ASSERT_FALSE(stored.isEmpty());

    for (int i = 0; i < 3; ++i)
        instance.restore(state);

    EXPECT_EQ(instance.controller()->patchManager()->patch()->name(), "Attached elsewhere");
    EXPECT_EQ(instance.selectedPatch().value("resources"), stored.value("resources"));
    EXPECT_FALSE(QFileInfo::exists(data + "/Resources/5e1a7c00-0000-4000-8000-00000000f0a1"));
    EXPECT_FALSE(anyFileHolds(data, kSecret));
    EXPECT_EQ(test_support::treeSnapshot(root, {data}), before);

    // A second instance restoring the first one's state copies nothing either.
    Instance second;
    second.restore(instance.chunk());
    EXPECT_EQ(second.selectedPatch().value("resources"), stored.value("resources"));
    EXPECT_FALSE(anyFileHolds(data, kSecret));
    QFile::remove(source);
}

INSTANTIATE_TEST_SUITE_P(HostileState, ResourceSourceInState,
                         ::testing::Values(Source::RegularFile, Source::Fifo), [](const auto& info) {
                             return info.param == Source::Fifo ? "Fifo" : "RegularFile";
                         });

// Values outside 0..1 are stored as the kernel plays them, so the state never
// holds null (which read back as 0) and a restore sounds like the original.
TEST(HostileState, OutOfRangeValuesComeBackAsTheyArePlayed)
{
    Instance first;
    first.restore(fixture("state-out-of-range.json"));
    ASSERT_EQ(first.controller()->patchManager()->patch()->name(), "Out of range");

    const QByteArray text = first.chunk();
    EXPECT_FALSE(text.contains("null")) << text.constData();
    const QJsonObject parameters =
        QJsonDocument::fromJson(text).object()["selectedPatch"].toObject()["parameters"].toObject();
    const std::vector<std::pair<int, double>> expected{{1, 1.0}, {2, 0.0},  {3, 1.0},
                                                       {4, 0.0}, {6, 0.25}, {7, 1.0}};
    IAudioKernel* kernel = first.controller()->kernel();
    for (const auto& [id, value] : expected) {
        EXPECT_EQ(parameters.value(QString::number(id)).toDouble(-1.0), value) << "parameter " << id;
        EXPECT_FLOAT_EQ(kernel->getParameter(id).toFloat(), float(value)) << "parameter " << id;
    }

    Instance second;
    second.restore(text);
    EXPECT_EQ(second.selectedPatch().value("parameters"), QJsonValue(parameters));
}
