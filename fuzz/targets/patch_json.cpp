// A preset object as bank files, archives and the host state carry it, read
// by IPatch. What must hold: the patch keeps what it read, holds only finite
// parameter values, stores no resource file named by the preset, and a save
// written as text and read back gives the same preset.

#include "FuzzSupport.h"
#include "PresetFixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

using fuzz::PresetFixture;
using fuzz::Sandbox;

namespace {

QStringList tagsOf(const QJsonObject& json)
{
    QStringList tags;
    for (const QJsonValue& tag : json.value(QStringLiteral("tags")).toArray())
        tags.append(tag.toString());
    return tags;
}

QString text(const QJsonObject& json)
{
    return QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact));
}

// The JSON as text with every object's keys in code-unit order. Qt's own
// order of keys that hold NUL characters (and its lookup of them) differs
// between an object read from raw text and one read from the escaped form.
QString canonical(const QJsonValue& value)
{
    if (value.isObject()) {
        // By iteration: Qt's lookup by key does not find every key that
        // holds a NUL character.
        const QJsonObject object = value.toObject();
        QList<QPair<QString, QString>> pairs;
        for (auto it = object.constBegin(); it != object.constEnd(); ++it)
            pairs.append({it.key(), canonical(it.value())});
        std::sort(pairs.begin(), pairs.end());
        QStringList members;
        for (const auto& [key, member] : pairs)
            members.append(canonical(key) + QLatin1Char(':') + member);
        return QLatin1Char('{') + members.join(QLatin1Char(',')) + QLatin1Char('}');
    }
    if (value.isArray()) {
        QStringList items;
        for (const QJsonValue& item : value.toArray())
            items.append(canonical(item));
        return QLatin1Char('[') + items.join(QLatin1Char(',')) + QLatin1Char(']');
    }
    const QString row = QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact));
    return row.mid(1, row.size() - 2);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::initialize(argc, argv);
    PresetFixture::get();
    Sandbox::get().snapshot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size)));
    if (!document.isObject())
        return 0;
    const QJsonObject json = document.object();
    ZMPatchManager* manager = PresetFixture::get().manager();

    IPatch* patch = IPatch::fromJson(manager, json, true);
    FUZZ_CHECK(patch->id() == json.value(QStringLiteral("id")).toString(), patch->id());
    FUZZ_CHECK(patch->name() == json.value(QStringLiteral("name")).toString(), patch->name());
    FUZZ_CHECK(patch->owner() == json.value(QStringLiteral("owner")).toString(), patch->owner());
    FUZZ_CHECK(patch->model() == json.value(QStringLiteral("model")).toObject(), text(patch->model()));
    FUZZ_CHECK(patch->tags() == tagsOf(json), patch->tags().join(QLatin1Char(',')));
    FUZZ_CHECK(patch->getParameterIds().size() ==
                   PresetFixture::get().defaultPatch()->getParameterIds().size(),
               text(patch->toJsonObject()));

    for (const int id : patch->getParameterIds())
        FUZZ_CHECK(std::isfinite(patch->getParameter(id).toFloat()), text(patch->toJsonObject()));

    patch->save(false);
    FUZZ_CHECK(Sandbox::fileCount(Sandbox::get().dataFolder() + QStringLiteral("/Resources")) == 0,
               text(json.value(QStringLiteral("resources")).toObject()));

    // What a bank file or the host state holds after the save, read back.
    const QJsonObject saved = patch->lastSavedState();
    const QByteArray written = QJsonDocument(saved).toJson(QJsonDocument::Indented);
    const QJsonDocument reread = QJsonDocument::fromJson(written);
    FUZZ_CHECK(reread.isObject(), QString::fromUtf8(written));
    IPatch* again = IPatch::fromJson(manager, reread.object(), true);
    again->save(false);
    // As text: Qt reads a large integral number back as an integer, the same
    // number but not an equal value.
    FUZZ_CHECK(
        canonical(again->lastSavedState()) == canonical(saved),
        QStringLiteral("before: %1\nafter:  %2").arg(canonical(saved), canonical(again->lastSavedState())));

    delete again;
    delete patch;
    Sandbox::get().resetDataFolder();
    Sandbox::get().checkOutside();
    return 0;
}
