#include "ZMController.h"

#include "IAudioHost.h"
#include "IPatch.h"
#include "ZMKernel.h"
#include "ZMPatchManager.h"
#include "ZMSettings.h"

#include <cmath>

namespace {
const QString kOrganisation = QStringLiteral("Corvessa");
const QString kApplication = QStringLiteral("ZELM");
const QString kSelectedPatch = QStringLiteral("selectedPatch");
const QString kFactoryBank = QStringLiteral("Factory");
const QString kNotice =
    QStringLiteral("ZELM is a modulated stereo delay for chorus, flanger and dimension sounds.\n"
                   "© Corvessa. All rights reserved.");

// A stored patch with fewer parameter entries than this is not restored.
constexpr int kMinimumStoredParameters = 9;
constexpr int kSampleRate = 44100;
constexpr double kTempo = 120.0;
} // namespace

ZMController::ZMController(QObject* parent, int hostType)
    : IController(parent, hostType, kOrganisation, kApplication)
{
    setVersion(2, 0, 3);
    m_about = QStringLiteral("Version %1\n\n%2").arg(version(), kNotice);
    m_settings = new ZMSettings(this, kOrganisation, kApplication);
    audioManager()->setSettings(m_settings);

    auto* kernel = new ZMKernel(this);
    kernel->setSampleRate(kSampleRate);
    kernel->setTempo(kTempo);

    auto* patchManager = new ZMPatchManager(this);
    setPresetsAndKernel(patchManager, kernel);
    IPatch* defaultPatch = createDefaultPatch();

    connect(this, &IControllerBase::keyUpPressed, patchManager, &IPatchManager::previous);
    connect(this, &IControllerBase::keyDownPressed, patchManager, &IPatchManager::next);
    patchManager->setDefaultPatch(defaultPatch);
    patchManager->setPatch(defaultPatch);

    IAudioManager* audio = audioManager();
    audio->initialize(IAudioManager::AudioOutput | IAudioManager::AudioInput | IAudioManager::MidiInput |
                      IAudioManager::Effect);
    audio->setOutputDevice(audio->defaultOutputDevice());
    audio->setInputDevice(audio->defaultInputDevice());
    audio->setInput(kernel);
    audio->start();

    connect(audio->host(), &IAudioHost::updateState, this, &ZMController::hostStateChanged);
    refreshStateSnapshot();
}

IPatch* ZMController::createDefaultPatch()
{
    auto* patch = new IPatch(m_patchManager, QString(), false);
    patch->setName(QStringLiteral("Default"));
    const auto table = m_kernel->parameters();
    for (auto it = table.cbegin(); it != table.cend(); ++it)
        patch->setParameter(it.key(), it.value().defaultValue, true);
    patch->save(false);
    return patch;
}

void ZMController::hostStateChanged()
{
    // A host that has not rendered yet reports 0; only a usable tempo is followed.
    const double hostTempo = audioManager()->host()->tempo();
    if (std::isfinite(hostTempo) && hostTempo > 0.0) {
        const double kernelTempo = m_kernel->tempo();
        if (!(kernelTempo == hostTempo))
            m_kernel->setTempo(hostTempo);
    }
    refreshChangedStateSnapshot();
}

QJsonObject ZMController::currentState()
{
    QJsonObject state;
    if (IPatch* patch = m_patchManager->patch())
        state.insert(kSelectedPatch, patch->toJsonObject());
    return state;
}

void ZMController::setState(QJsonObject data)
{
    const QJsonObject stored = data.value(kSelectedPatch).toObject();
    const int storedParameters = IPatch::storedParameterCount(stored);
    if (storedParameters < kMinimumStoredParameters) {
        m_patchManager->setPatch(m_patchManager->defaultPatch());
    } else {
        IPatch* patch = IPatch::fromJson(m_patchManager, stored, true);
        m_patchManager->addPatchToBank(patch, kFactoryBank, -1);
        m_patchManager->setPatch(patch);
    }
    pendingStateRestored();
    refreshStateSnapshot();
}
