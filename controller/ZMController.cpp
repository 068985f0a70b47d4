#include "ZMController.h"

#include "IAudioHost.h"
#include "IBankFile.h"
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

// Whether the preset a state stores keeps to the caps of a bank's preset. A
// state whose "selectedPatch" is no object stores none, and restores the
// Default patch.
bool storedPresetWithinCaps(const QJsonObject& state, QString* reason)
{
    const QJsonValue stored = state.value(kSelectedPatch);
    return !stored.isObject() || IBankFile::lonePresetWithinCaps(stored.toObject(), reason);
}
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

QJsonObject ZMController::stateFromText(const QByteArray& text) const
{
    // As long as a bank file that holds the preset alone, with the state's
    // own member in place of the array around it ("selectedPatch": ).
    const qint64 maxBytes = IBankFile::kMaxBankBytes + kSelectedPatch.size() + 4;
    QJsonObject read;
    QString reason;
    const IBankFile::Status status = IBankFile::parseObject(text, maxBytes, read, &reason);
    if (status == IBankFile::Status::OverLimit) {
        qWarning().noquote() << QStringLiteral("Not restoring the host state: it %1").arg(reason);
        return {};
    }
    if (!storedPresetWithinCaps(read, &reason)) {
        qWarning().noquote() << QStringLiteral("Not restoring the host state: its preset %1").arg(reason);
        return {};
    }
    // The state holds its preset and nothing else (a member that is no
    // preset restores the Default patch, as no member does).
    QJsonObject state;
    const QJsonValue stored = read.value(kSelectedPatch);
    if (stored.isObject())
        state.insert(kSelectedPatch, stored);
    return state;
}

void ZMController::setState(QJsonObject data)
{
    const QJsonObject stored = data.value(kSelectedPatch).toObject();
    // A state read from text kept to every cap as it came (stateFromText);
    // what one given as an object holds is checked again, its bytes aside.
    QString reason;
    bool restore = IBankFile::presetWithinCaps(stored, &reason);
    IPatch* patch = nullptr;
    if (restore && IPatch::storedParameterCount(stored) >= kMinimumStoredParameters) {
        patch = IPatch::fromJson(m_patchManager, stored, true);
        // As the product writes it back (with every member of a preset), it
        // must read again: the bytes are those of that form, as a bank's.
        restore = IBankFile::lonePresetWithinCaps(patch->toJsonObject(), &reason);
    }
    if (!restore) {
        qWarning().noquote()
            << QStringLiteral(
                   "Not restoring the preset of the host state: it %1; the Default patch is selected")
                   .arg(reason);
        delete patch;
        patch = nullptr;
    }
    if (patch) {
        m_patchManager->addPatchToBank(patch, kFactoryBank, -1);
        m_patchManager->setPatch(patch);
    } else {
        m_patchManager->setPatch(m_patchManager->defaultPatch());
    }
    pendingStateRestored();
    refreshStateSnapshot();
}
