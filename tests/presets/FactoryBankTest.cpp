/*
 * Pins the built-in preset bank to a table written out in the test, so a changed id, name, tag,
 * value or position fails. The JSON is read straight from the Qt resource for two checks, its
 * exact formatting and its contents, and a third check looks at the same data as the bank that a
 * patch manager serves. The direct reads work only after a manager has registered the resource,
 * which the setup slot sees to before the other slots run. No state is kept between the slots
 * beyond that registration and the application names.
 */
#include "IPatch.h"
#include "IPatchBank.h"
#include "IPatchManager.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <memory>

namespace {

// One expected preset. A new preset in the resource needs an entry at the same position here,
// because entries are matched by index and not by id.
struct FactoryPreset
{
    // Compared through fromLatin1, so id and name must stay within Latin-1; a UTF-8 character
    // would turn into several wrong ones.
    const char* id;
    const char* name;
    // Order counts: the lists are compared element by element, so the same tags in another order
    // fail.
    QStringList tags;
    // Each value as the shortest decimal text of its 32-bit float.
    QStringList values;
};

// The built-in presets in bank order.
const FactoryPreset kFactory[] = {
    {"9870a166-c01a-477b-aae4-da4d112645bd",
     "Stereo Maker",
     {"phaser", "stereo", "analog", "modulated", "crossover"},
     {"0", "0.32", "0", "1", "0", "1", "0.7366667", "1", "0", "0"}},
    {"dcfae813-469f-4de0-b279-f53f021ae59e",
     "Slow Ringer",
     {"flanger", "stereo", "modulated", "analog", "crossover"},
     {"0", "0.16999999", "0.03", "1", "0.96666664", "1", "0.53000003", "1", "0", "0"}},
    {"3b48d459-1f73-4d51-a967-fd02b4b0014f",
     "Soft Flapper",
     {"chorus", "stereo", "modulated", "analog", "crossover"},
     {"0", "0.16999999", "1", "1", "0", "1", "0.53000003", "1", "0", "0"}},
    {"b964671d-5a65-4bb4-9631-aec26caf76b0",
     "Hard Flapper",
     {"chorus", "stereo", "modulated", "analog", "crossover"},
     {"0", "0.16999999", "1", "1", "0.9866667", "1", "0.53000003", "1", "0", "0"}},
    {"09bb44d2-e26c-474b-b4bd-8f14dcf6a15a",
     "Gentle Repeater",
     {"chorus", "stereo", "analog", "crossover"},
     {"0", "0.48333332", "0", "0.54", "0", "1", "0.53000003", "1", "0", "0"}},
    {"f8a3d0ae-94b4-43a3-b695-e3cc8ff1b3cf",
     "Flang Me Slowly",
     {"flanger", "stereo", "modulated", "analog", "crossover"},
     {"0", "0.11666667", "0.036666665", "0.90333337", "0.93333334", "1", "0.53000003", "1", "0", "0"}},
    {"f437d789-8244-4b1f-9b78-82da1adecf7d",
     "Springy Flange",
     {"flanger", "stereo", "modulated", "analog", "crossover"},
     {"0", "0.11", "0.55", "0.98333335", "0.8566667", "1", "0.53000003", "1", "0", "0"}},
    {"876124a1-b583-4673-9128-cefd38e7c6f9",
     "Bipolar Timed Flange",
     {"flanger", "stereo", "modulated", "synced", "analog", "crossover"},
     {"0", "0.11666667", "0.62666667", "0.98333335", "0.9266667", "1", "0.4466667", "1", "1", "0.2"}},
    {"b3339b8d-3062-45db-b6f9-bcad23080483",
     "8-bit Flicker",
     {"flanger", "stereo", "modulated", "synced", "analog", "crossover"},
     {"0", "0.11666667", "1", "0.98333335", "1", "1", "0.4466667", "1", "1", "0.2"}},
    {"44d76f0a-75b6-48a6-b3aa-b7f897fa5202",
     "Slow Phaser",
     {"phaser", "stereo", "modulated", "analog", "crossover"},
     {"0", "0", "0.07", "1", "0.45", "1", "0.4466667", "1", "0", "0"}},
    {"d490b17d-66f6-494a-8fad-9e53dab88740",
     "Faster Phaser",
     {"phaser", "stereo", "modulated", "analog", "crossover"},
     {"0", "0", "0.25666666", "1", "0.32999998", "1", "0.19333336", "1", "0", "0"}},
    {"2bf25cd5-951c-4198-8743-2155004545de",
     "Flapper Phase",
     {"phaser", "stereo", "modulated", "analog", "crossover"},
     {"0", "0", "0.99", "1", "0.32999998", "1", "0.19333336", "1", "0", "0"}},
    {"e03945cf-2e3b-4da9-a3df-09e42b99d45c",
     "Mad Tape",
     {"chorus", "stereo", "modulated", "analog", "crossover"},
     {"0", "1", "0.20333335", "1", "0.32999998", "1", "0.19333336", "1", "0", "0"}},
    {"c42f4761-0212-4efa-90c9-baaf027973ed",
     "Alien Invasion",
     {"chorus", "modulated", "analog", "crossover"},
     {"0", "1", "1", "1", "0.87", "1", "0.19333336", "1", "0", "1"}},
    {"3b5b9659-79e7-425d-99f1-c98a55fe1da9",
     "Changing Flange",
     {"flanger", "stereo", "modulated", "synced", "analog", "crossover"},
     {"0", "0.23", "0.48333332", "1", "0.73", "1", "0.3866667", "1", "1", "1"}},
    {"796c3ab4-08c4-40d9-89ca-fd2dd2941599",
     "Delaying Delay",
     {"chorus", "stereo", "modulated", "synced", "analog", "crossover"},
     {"0", "0.48333335", "0.19333331", "1", "0.62", "1", "0.3866667", "1", "1", "0.4"}},
    {"09210dfa-9f1e-4f8c-b8d9-6396ae3353d9",
     "Moving Delay",
     {"flanger", "stereo", "modulated", "synced", "analog", "crossover"},
     {"0", "0.55", "0.18666667", "1", "0", "1", "0.35666668", "1", "1", "0"}},
    {"e34baf40-50f1-4e27-9b0e-117264d1a9b1",
     "Drifting Power Delay",
     {"flanger", "stereo", "modulated", "synced", "analog", "crossover"},
     {"0", "1", "0.18", "1", "0.59", "1", "0.35666668", "1", "1", "0.2"}},
    {"bbb36963-5719-4a4e-98ea-bd68236ee0ef",
     "Hungry Pacman",
     {"chorus", "stereo", "modulated", "synced", "analog", "crossover"},
     {"0", "0.48333335", "1", "1", "1", "1", "0.3866667", "1", "1", "0.6"}},
    {"35187cd2-3528-4f76-9605-c50a0e778e48",
     "Mad Springs",
     {"flanger", "stereo", "modulated", "synced", "analog", "crossover"},
     {"0", "0.48333335", "0.66", "1", "1", "1", "0.3866667", "1", "1", "1"}},
    {"dbd89c4a-bd7f-4300-81c4-0612a8821f16",
     "Ever Rising",
     {"flanger", "stereo", "modulated", "synced", "analog", "crossover"},
     {"0", "0.99", "0.19333334", "0.82666665", "1", "1", "0.2", "0.5", "1", "0.4"}},
    {"cd40af3b-722d-48a1-be12-83332b0ccced",
     "Swishy Washy",
     {"phaser", "stereo", "modulated", "dimesion", "crossover"},
     {"1", "0.48", "0.45333335", "0.9866667", "0.52666664", "1", "0.5833333", "1", "0", "0"}},
    {"48409f00-997b-48ec-be9b-3322b07dd5e7",
     "Filling Breaks",
     {"flanger", "stereo", "modulated", "synced", "dimension", "crossover"},
     {"1", "0.51666665", "0.3466667", "0.9866667", "0.80333334", "1", "0.52", "1", "1", "0.4"}},
    {"3278d7e0-d9fb-4d7f-90d1-fd274b77cced",
     "Meteor Storm",
     {"chorus", "stereo", "modulated", "synced", "dimension", "crossover"},
     {"1", "0.51666665", "0.99333334", "0.9866667", "1", "1", "0.52", "1", "1", "0.4"}},
    {"c096b600-79c6-46d9-b337-a49296e9f5c1",
     "Laser Gatling",
     {"flanger", "stereo", "modulated", "synced", "dimension", "crossover"},
     {"1", "0.51666665", "0.16000001", "0.9866667", "1", "1", "0.52", "1", "1", "0.4"}},
    {"5bdb116a-6dad-41f5-b272-106257912bee",
     "Cylon Weapon of Choice",
     {"flanger", "stereo", "modulated", "synced", "dimension", "crossover"},
     {"1", "1", "0.30333334", "0.9866667", "1", "1", "0.52", "1", "1", "0.2"}},
};

// Returns empty bytes when the resource can't be opened. Callers need no check of their own to
// notice: empty text parses to a null document, whose array has 0 entries and so fails the size
// comparisons.
QByteArray factoryText()
{
    QFile file(QStringLiteral(":/presets/factory.json"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Qt Test calls initTestCase first and then the other private slots in the order they are
// declared.
class FactoryBankTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Qt derives per-application paths from these two names, so they are set before the first
        // manager exists.
        QCoreApplication::setOrganizationName(QStringLiteral("Corvessa"));
        QCoreApplication::setApplicationName(QStringLiteral("ZELM"));
        // The resource is compiled into the presets library; a manager registers it.
        IPatchManager manager;
    }

    // Parses the resource and writes it out again, expecting the same bytes. A hand edit with
    // other indentation, unsorted keys or a longer spelling of a number fails here even when the
    // data is equal.
    void isWrittenTheWayTheJsonWriterWritesIt()
    {
        const QByteArray text = factoryText();
        // Tells an unreadable resource apart from text that is not a JSON array.
        QVERIFY(!text.isEmpty());
        const QJsonDocument document = QJsonDocument::fromJson(text);
        QVERIFY(document.isArray());
        QCOMPARE(document.toJson(QJsonDocument::Indented), text);
    }

    void holdsThePresetsInOrder()
    {
        const QJsonArray presets = QJsonDocument::fromJson(factoryText()).array();
        // A failed QCOMPARE leaves the function, so the loop below can't index past the end of
        // kFactory. The cast is there because QCOMPARE wants both sides of one type.
        QCOMPARE(presets.size(), int(std::size(kFactory)));

        for (int i = 0; i < presets.size(); ++i) {
            const FactoryPreset& expected = kFactory[i];
            const QJsonObject preset = presets.at(i).toObject();
            // Counts from 1 in messages: kFactory[0] is reported as "preset 1".
            const QString where = QStringLiteral("preset %1").arg(i + 1);
            // keys() comes back sorted, hence the alphabetical list; equality also rules out extra
            // keys. The inner parentheses keep the macro from splitting the list at its commas.
            QVERIFY2(preset.keys() == (QStringList{"id", "name", "parameters", "tags"}), qPrintable(where));
            QCOMPARE(preset.value("id").toString(), QString::fromLatin1(expected.id));
            QCOMPARE(preset.value("name").toString(), QString::fromLatin1(expected.name));
            QCOMPARE(preset.value("tags").toVariant().toStringList(), expected.tags);

            const QJsonObject parameters = preset.value("parameters").toObject();
            // Ten entries, together with a match for each id from 0 to 9 below, leave no room for
            // a stray id. A missing id reads as -1, which no table value equals.
            QCOMPARE(parameters.size(), 10);
            for (int id = 0; id < 10; ++id) {
                // Stored as the 32-bit float widened to double.
                const double stored = parameters.value(QString::number(id)).toDouble(-1.0);
                // Goes through float on purpose: "0.32" becomes the nearest float, which widened
                // is 0.3199999928474426, the stored number. Parsed directly as a double it would
                // be 0.32 and never match.
                const double wanted = double(expected.values.at(id).toFloat());
                // Uses == because QCOMPARE on doubles allows a small tolerance. The message prints
                // 17 significant digits, enough to tell two neighbouring doubles apart.
                QVERIFY2(stored == wanted, qPrintable(QStringLiteral("%1, parameter %2: %3 instead of %4")
                                                          .arg(where)
                                                          .arg(id)
                                                          .arg(stored, 0, 'g', 17)
                                                          .arg(wanted, 0, 'g', 17)));
            }
        }
    }

    // Looks at the bank through the manager: where it comes from, that its presets arrive in table
    // order, and that saving it is refused.
    void theFactoryBankIsReadOnly()
    {
        IPatchManager manager;
        IPatchBank* factory = manager.bankWithName(QStringLiteral("Factory"));
        QVERIFY(factory);
        QVERIFY(factory->readOnly());
        QCOMPARE(factory->filename(), QStringLiteral(":/presets/factory.json"));
        // Has to pass before the fixed indexes below are used, since at() requires a valid index.
        QCOMPARE(factory->patches().size(), int(std::size(kFactory)));
        // Index 21 is "Swishy Washy" and 3 its fourth tag; the text must equal the table's letter
        // for letter.
        QCOMPARE(factory->patches().at(21)->tags().at(3), QStringLiteral("dimesion"));
        // Parameter 1 of "Stereo Maker", the second value in its table row.
        QCOMPARE(factory->patches().at(0)->getParameter(1), QVariant(0.32f));

        QVERIFY(!factory->save());
        // Reads the resource afresh after the refused save; only the number of presets is compared
        // here.
        QCOMPARE(QJsonDocument::fromJson(factoryText()).array().size(), int(std::size(kFactory)));
    }
};

// Runs on a QCoreApplication, so the test needs no display. The .moc include below is required
// because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(FactoryBankTest)
#include "FactoryBankTest.moc"
