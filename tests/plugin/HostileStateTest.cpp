// Host state chunks from outside, through the module's entry: what a restore
// may open, copy and keep. The fixtures in fixtures/ are the chunks as a host
// would hand them back; "@SOURCE@" stands for a path the test makes.

#include "AAX_HostABI.h"
#include "AAX_HostedInstance.h"
#include "IBankFile.h"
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
#include <QJsonArray>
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

namespace {

// A compact state around one preset named "Within" with the given tags and
// the parameter ids 0 to parameters - 1, and text put in its "model".
QByteArray compactState(int tags, int parameters, const QByteArray& model = "{}")
{
    QByteArray text = R"({"selectedPatch":{"name":"Within","model":)" + model + R"(,"parameters":{)";
    for (int id = 0; id < parameters; ++id)
        text += (id ? ",\"" : "\"") + QByteArray::number(id) + "\":0.5";
    text += R"(},"tags":[)";
    for (int i = 0; i < tags; ++i)
        text += (i ? ",\"t" : "\"t") + QByteArray::number(i) + '"';
    return text + "]}}";
}

// An array nested depth deep around count zeros: a few bytes each, and
// thousands once indented.
QByteArray deepArray(int depth, int count)
{
    QByteArray zeros = "0";
    for (int i = 1; i < count; ++i)
        zeros += ",0";
    return QByteArray(depth, '[') + zeros + QByteArray(depth, ']');
}

// A compact state around a preset whose bank of it alone, as a save writes
// it, holds the most bytes a bank file may hold and beyond bytes more (in its
// name): the preset as the product writes it (every member), or as written
// by hand, with no member the product does not need (it adds the others).
QByteArray stateOfTheMostBytes(bool everyMember, int beyond)
{
    QJsonObject preset = QJsonDocument::fromJson(compactState(0, 10)).object()["selectedPatch"].toObject();
    if (everyMember) {
        preset = Instance().selectedPatch();
        preset["id"] = "5e1a7c00-0000-4000-8000-0000000000b1";
    }
    preset["name"] = QString();
    const qint64 bytes = IBankFile::text(QJsonArray{preset}).size();
    preset["name"] = QString(int(IBankFile::kMaxBankBytes - bytes) + beyond, QLatin1Char('n'));
    return QJsonDocument(QJsonObject{{"selectedPatch", preset}}).toJson(QJsonDocument::Compact);
}

enum class Outcome
{
    Restored,
    // Over the caps as it comes: never held.
    Refused,
    // Within them as it comes, over them as the product would write it back.
    RefusedOnceWritten
};

struct StateCaps
{
    const char* name;
    QByteArray (*state)();
    Outcome outcome;
};

class StateOverTheCaps : public ::testing::TestWithParam<StateCaps>
{
};

} // namespace

// The preset of a host state keeps to the caps of a bank's preset (its tags,
// its parameters, and the bytes and values of a bank file that holds it
// alone, in the form a save writes). A state over them restores the Default
// patch, as a state that does not parse does, and is never held whole: the
// chunk given back while the restore waits is no larger than the chunk that
// came, and the one given back after it is the Default patch's.
TEST_P(StateOverTheCaps, RestoresTheDefaultPatchAndIsNotGivenBackLarger)
{
    const StateCaps& row = GetParam();
    const QByteArray state = row.state();
    Instance instance;
    IPatchManager* patches = instance.controller()->patchManager();
    const int factorySize = patches->bankWithName("Factory")->patches().size();

    std::vector<char> storage(AAX_PLUGIN_CHUNK_HEADER_SIZE + std::size_t(state.size()) + 1);
    auto* record = reinterpret_cast<AAX_SPlugInChunk*>(storage.data());
    record->fSize = int32_t(state.size());
    record->fChunkID = kChunkID;
    std::memcpy(record->fData, state.constData(), std::size_t(state.size()));
    ASSERT_EQ(module().setChunk(instance.instance, kChunkID, record), AAX_SUCCESS);
    const qsizetype pending = instance.chunk().size();
    QCoreApplication::processEvents();
    const QByteArray after = instance.chunk();

    if (row.outcome == Outcome::Restored) {
        EXPECT_EQ(patches->bankWithName("Factory")->patches().size(), factorySize + 1);
        EXPECT_EQ(patches->patch(), patches->bankWithName("Factory")->patches().last());
    } else {
        EXPECT_EQ(patches->patch(), patches->defaultPatch());
        EXPECT_EQ(patches->bankWithName("Factory")->patches().size(), factorySize);
        // The Default patch's state, a few hundred bytes.
        EXPECT_LE(after.size(), 4096);
    }
    if (row.outcome == Outcome::Refused) {
        EXPECT_LE(pending, state.size());
    }
    // Whatever came, what goes back keeps to the bytes of a bank file.
    EXPECT_LE(pending, IBankFile::kMaxBankBytes + 64);
    EXPECT_LE(after.size(), IBankFile::kMaxBankBytes + 64);
}

INSTANTIATE_TEST_SUITE_P(
    HostileState, StateOverTheCaps,
    ::testing::Values(
        StateCaps{"TheMostTags", [] { return compactState(IBankFile::kMaxTagsPerPreset, 10); },
                  Outcome::Restored},
        StateCaps{"OneTagMore", [] { return compactState(IBankFile::kMaxTagsPerPreset + 1, 10); },
                  Outcome::Refused},
        StateCaps{"TheMostParameters", [] { return compactState(0, IBankFile::kMaxParametersPerPreset); },
                  Outcome::Restored},
        StateCaps{"OneParameterMore", [] { return compactState(0, IBankFile::kMaxParametersPerPreset + 1); },
                  Outcome::Refused},
        StateCaps{"TheMostBytes", [] { return stateOfTheMostBytes(true, 0); }, Outcome::Restored},
        StateCaps{"OneByteMore", [] { return stateOfTheMostBytes(true, 1); }, Outcome::Refused},
        StateCaps{"OneByteMoreOnceWritten", [] { return stateOfTheMostBytes(false, 0); },
                  Outcome::RefusedOnceWritten},
        StateCaps{"ANameLongerThanABankFile",
                  [] {
                      return compactState(0, 10).replace(
                          "\"Within\"", '"' + QByteArray(int(IBankFile::kMaxBankBytes), 'n') + '"');
                  },
                  Outcome::Refused},
        StateCaps{"MoreValuesThanTheDataFiles",
                  [] { return compactState(0, 10, deepArray(1, int(IBankFile::kMaxLoadedValues))); },
                  Outcome::Refused},
        StateCaps{"AModelThatIndentsPastABankFile", [] { return compactState(0, 10, deepArray(1000, 2000)); },
                  Outcome::Refused}),
    [](const auto& info) { return std::string(info.param.name); });
