// The stand-alone engine's parts that need no audio server: the names it
// lists devices under, and the inert engine a hosted manager keeps even with
// the stand-alone engine's factory set. (AudioEngineTest.cpp runs the engine
// against a JACK server.)

#include "IAudioDevice.h"
#include "IAudioEngineRtAudio.h"
#include "IAudioHost.h"
#include "IAudioManager.h"

#include <QtTest>

class AudioEngineNoServerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { IAudioManager::setStandaloneEngineFactory(&IAudioEngineRtAudio::create); }

    void deviceNames_data()
    {
        QTest::addColumn<QString>("reported");
        QTest::addColumn<QString>("listed");
        QTest::newRow("maker and device") << "Maker Inc.: Studio Out"
                                          << "Studio Out";
        QTest::newRow("two colons") << "hw:USB Box:0,0"
                                    << "USB Box";
        QTest::newRow("no colon") << "  system "
                                  << "system";
        QTest::newRow("nothing after the colon") << "Maker:"
                                                 << "Maker:";
        QTest::newRow("UTF-8") << "Hersteller: Gerät"
                               << "Gerät";
    }
    void deviceNames()
    {
        QFETCH(QString, reported);
        QFETCH(QString, listed);
        QCOMPARE(IAudioEngineRtAudio::deviceName(reported.toStdString()), listed);
    }

    void hostedManagerKeepsTheInertEngine()
    {
        IAudioManager manager(nullptr, IAudioHost::Hosted);
        QVERIFY(!qobject_cast<IAudioEngineRtAudio*>(manager.engine()));
        manager.initialize(54);
        QVERIFY(manager.engine()->outputDevices().isEmpty());
        QVERIFY(!manager.start());
    }
};

QTEST_MAIN(AudioEngineNoServerTest)
#include "AudioEngineNoServerTest.moc"
