// The host asks for the state on its own thread while the GUI thread
// switches, edits and restores patches: every answer is a whole state.
// Run under ThreadSanitizer (label "concurrency").

#include "IAudioHost.h"
#include "IPatchBank.h"
#include "ZMController.h"

#include <QtTest>

#include <atomic>
#include <thread>

class ControllerConcurrencyTest : public QObject
{
    Q_OBJECT

private slots:
    void stateFromTheHostThread()
    {
        ZMController controller(qApp, IAudioHost::Hosted);
        IPatchManager* patches = controller.patchManager();
        const QList<IPatch*> factory = patches->bankWithName(QStringLiteral("Factory"))->patches();

        std::atomic<bool> running{true};
        std::atomic<int> answers{0};
        std::atomic<int> broken{0};
        std::thread host([&] {
            while (running.load()) {
                const QJsonObject state = controller.getState();
                const QJsonObject patch = state.value(QStringLiteral("selectedPatch")).toObject();
                if (patch.value(QStringLiteral("parameters")).toObject().size() != 10)
                    broken.fetch_add(1);
                answers.fetch_add(1);
            }
        });

        for (int round = 0; round < 300; ++round) {
            patches->setPatch(factory.at(round % factory.size()));
            controller.kernel()->setParameter(round % 10, float(round % 100) / 100.0f);
            if (round % 50 == 0) {
                QJsonObject stored = factory.at(2)->toJsonObject();
                controller.setPendingState(QJsonObject{{"selectedPatch", stored}});
                controller.setState(QJsonObject{{"selectedPatch", stored}});
            }
            // The host thread asks again while this round's changes stand.
            const int seen = answers.load();
            QVERIFY(QTest::qWaitFor([&] { return answers.load() > seen; }, 30000));
        }
        running = false;
        host.join();
        QVERIFY(answers.load() > 0);
        QCOMPARE(broken.load(), 0);
    }
};

QTEST_MAIN(ControllerConcurrencyTest)
#include "ControllerConcurrencyTest.moc"
