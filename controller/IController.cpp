/*
 * Builds the managers of one plug-in instance, passes application and window events on to them,
 * and answers the host's request for state. Signals from the kernel and the current patch only set
 * m_stateChanged; a refresh later turns currentState() into m_stateSnapshot, and getState()
 * returns that copy or, while a restore is queued, m_pendingState. The snapshot, the pending state
 * and its counter are shared between threads under m_stateMutex. Each setPendingState() needs one
 * matching pendingStateRestored(), and application state changes are ignored until
 * setLoaded(true).
 */
#include "IController.h"

#include "IAudioEngineRtAudio.h"
#include "IAudioHost.h"
#include "IBankFile.h"
#include "IControllerKeyFilter.h"
#include "IFile.h"
#include "IFileWriter.h"
#include "IScreenManager.h"
#include "ISystem.h"
#include "RemoteMidiLink.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QJsonDocument>
#include <QQuickView>
#include <QThread>
#include <QTime>
#include <QWindow>

namespace {
constexpr int kConsoleLines = 50;
const QStringList kHostsWithoutFocusHandling{QStringLiteral("Cubase"), QStringLiteral("Reason")};
const QString kStateFile = QStringLiteral("state.json");
} // namespace

IController::IController(QObject* parent, int hostType, const QString& organisation,
                         const QString& application)
    : IControllerBase(parent)
{
    // Process-wide: the settings store and the data folder take their names
    // from these, so they are set before anything uses them.
    QCoreApplication::setOrganizationName(organisation);
    QCoreApplication::setApplicationName(application);
    m_applicationName = application;

    // The first argument is normally the path of the running program, which inside a plug-in is
    // the host. The match is a case-sensitive substring search over that whole path.
    const QStringList arguments = QCoreApplication::arguments();
    if (!arguments.isEmpty()) {
        for (const QString& host : kHostsWithoutFocusHandling)
            if (arguments.first().contains(host))
                setHandleFocus(false);
    }

    createManagers(hostType);

    // The managers already exist here, but their online context reads the token through a lambda
    // when they ask, so setting it after them is enough.
    m_deviceToken = ISystem::deviceToken();
    emit deviceTokenChanged();
}

// Every manager of the framework, in the order in which the controller
// creates them (each a child of the controller); the screen manager comes
// from the controller base.
void IController::createManagers(int hostType)
{
    // A stand-alone manager plays through the computer's audio devices.
    IAudioManager::setStandaloneEngineFactory(&IAudioEngineRtAudio::create);
    // The engine factory is registered before this line so that it is in place when the manager is
    // constructed. The MIDI wiring below needs this manager's host, so it comes first.
    m_audioManager = new IAudioManager(this, hostType, 44100, 512);
    m_userManager = new IUserManager(this, onlineContext());
    m_mailManager = new IMailManager(this);
    IAudioHost* host = m_audioManager->host();
    m_midiManager = new IMidiManager(this, hostType);
    // A callable instead of a pointer: settings() is virtual and the derived class is not
    // constructed yet, so a value taken here would be the base's.
    m_midiManager->setSettingsSource([this] { return settings(); });
    connect(m_midiManager, &IMidiManager::midiTempoChanged, host, &IAudioHost::midiTempoChanged);
    host->setMidiClockOutput(m_midiManager);
    m_connectionManager = new IConnectionManager(this);
    linkRemoteMidi(m_connectionManager, m_midiManager);
    m_analyticsManager = new IAnalyticsManager(this, onlineContext());
    m_mappingManager = new IMappingManager(this);
    m_resourcesManager = new IResourcesManager(this, onlineContext());
    // Qt calls slots in the order of connection, so the controller's userChanged() runs before the
    // analytics manager's.
    connect(m_userManager, &IUserManager::userChanged, this, &IController::userChanged);
    connect(m_userManager, &IUserManager::userChanged, m_analyticsManager, &IAnalyticsManager::userChanged);
}

// What the online managers read from this controller, when they need it.
IOnlineContext IController::onlineContext()
{
    IOnlineContext context;
    // The lambdas capture this and run on demand, so the context must not be used once the
    // controller is gone.
    context.settings = [this] { return settings(); };
    context.deviceToken = [this] { return deviceToken(); };
    context.version = &IController::version;
    context.screenSize = [this] { return screenManager()->geometry().size(); };
    return context;
}

void IController::setPresetsAndKernel(IPatchManager* patchManager, IAudioKernel* kernel)
{
    m_patchManager = patchManager;
    m_kernel = kernel;
    patchManager->setKernel(kernel);
    // Connected first, so the kernel has been given the new patch before the host display is
    // updated and the state is marked.
    connect(patchManager, &IPatchManager::patchChanged, kernel, &IAudioKernel::setPatch);
    connect(patchManager, &IPatchManager::patchChanged, this, &IControllerBase::updateHostDisplay);

    // What the host state holds: the current patch with its values and fields.
    connect(kernel, &IAudioKernel::parameterChanged, this, &IController::markStateChanged);
    connect(patchManager, &IPatchManager::patchChanged, this, [this](IPatch* patch) {
        markStateChanged();
        // Without this the previous patch would go on marking the state, and selecting a patch
        // again would stack a second set of connections. Handles that are still empty or already
        // disconnected do no harm.
        for (QMetaObject::Connection& watch : m_patchWatch)
            disconnect(watch);
        if (!patch)
            return;
        // The six signals of the loop fill m_patchWatch[0] to [5] and modifiedChanged takes [6],
        // the last of its seven entries. Another signal in the list needs a larger array.
        int i = 0;
        for (auto changed : {&IPatch::nameChanged, &IPatch::ownerChanged, &IPatch::modelChanged,
                             &IPatch::tagsChanged, &IPatch::bankChanged, &IPatch::reverted})
            m_patchWatch[i++] = connect(patch, changed, this, &IController::markStateChanged);
        // Connected apart from the loop because its pointer type belongs to IParameterStore, while
        // a braced list needs one common type.
        m_patchWatch[i] =
            connect(patch, &IParameterStore::modifiedChanged, this, &IController::markStateChanged);
    });
}

IController::~IController()
{
    // The pointer is cleared before the deletion so that nothing reached from it finds a dying
    // window. The quick view is left to deleteQuickView() below, which avoids deleting it twice.
    if (m_window) {
        QWindow* window = m_window;
        m_window = nullptr;
        if (window != quickView())
            delete window;
    }
    // Deleted here, not left to QObject's child cleanup, which runs only after this class's
    // members are destroyed.
    delete m_audioManager;
    m_audioManager = nullptr;
    delete m_connectionManager;
    m_connectionManager = nullptr;
    deleteQuickView();
}

void IController::setLoaded(bool loaded)
{
    // Stored before the call below, since applicationStateChanged() returns at once while m_loaded
    // is false.
    m_loaded = loaded;
    if (loaded)
        applicationStateChanged(Qt::ApplicationActive);
    emit loadedChanged();
}

void IController::setMidiLearn(bool midiLearn)
{
    m_midiLearn = midiLearn;
    emit midiLearnChanged();
}

void IController::setMasterConnection(IConnection* connection)
{
    // Keeps the destruction of a former master from being announced, and setting the same
    // connection twice from announcing it twice. The QPointer is already null when destroyed
    // arrives, so a reader then gets null.
    if (m_masterConnection)
        disconnect(m_masterConnection, &QObject::destroyed, this, &IController::masterConnectionChanged);
    m_masterConnection = connection;
    // A connection that goes away stops being the master, and the QML hears of it.
    if (connection)
        connect(connection, &QObject::destroyed, this, &IController::masterConnectionChanged);
    emit masterConnectionChanged();
}

void IController::applicationStateChanged(Qt::ApplicationState state)
{
    if (!m_loaded)
        return;
    // Relies on Qt's numbering: suspended 0, hidden 1, inactive 2, active 4. The lower states are
    // only remembered, so active, inactive, active starts the managers twice, while active, active
    // starts them once.
    const Qt::ApplicationState mapped = state > Qt::ApplicationInactive ? Qt::ApplicationActive : state;
    if (mapped == m_applicationState)
        return;
    m_applicationState = mapped;
    if (mapped == Qt::ApplicationActive) {
        if (m_audioManager)
            m_audioManager->start();
        m_userManager->start();
        emit applicationActive();
    }
}

void IController::setVersion(int major, int minor, int patch)
{
    QCoreApplication::setApplicationVersion(QStringLiteral("%1.%2.%3").arg(major).arg(minor).arg(patch));
}

QString IController::version()
{
    return QCoreApplication::applicationVersion();
}

QString IController::hostname()
{
    const QString name = QHostInfo::localHostName();
    if (name.isEmpty())
        return QString();
    // For example, "studio.local" gives "STUDIO". Keeping empty parts guarantees at least one
    // element for first(), even for a name made only of dots.
    return name.toUpper().split(QLatin1Char('.'), Qt::KeepEmptyParts).first();
}

void IController::log(const QString& text, bool timestamp)
{
    qDebug().noquote() << text;
    // Tested before the append: at 50 lines nothing is removed and the list grows to 51; from then
    // on each new line replaces the oldest.
    if (m_console.size() > kConsoleLines)
        m_console.removeFirst();
    m_console << (timestamp ? QStringLiteral("[%1] %2").arg(
                                  QTime::currentTime().toString(QStringLiteral("hh::mm:ss")), text)
                            : text);
    emit consoleChanged();
}

void IController::setDeviceToken(const QString& deviceToken)
{
    m_deviceToken = deviceToken;
    emit deviceTokenChanged();
}

void IController::setWindow(QWindow* window)
{
    // Returning early for the same window keeps a second key filter from being installed on it.
    if (m_window == window)
        return;
    m_window = window;
    if (window)
        window->installEventFilter(new IControllerKeyFilter(this));
}

void IController::saveState()
{
    if (!m_audioManager || m_audioManager->host()->type() != IAudioHost::Standalone)
        return;
    const QString path = IFile::path(kStateFile);
    if (path.isEmpty())
        return;
    // Written whole or not at all: a crash or a full disk leaves the
    // previous state file.
    QString reason;
    if (!IFileWriter::replace(path, QJsonDocument(getState()).toJson(QJsonDocument::Indented), &reason))
        qWarning().noquote() << QStringLiteral(
                                    "The state was not saved to %1: %2; the file is left as it was")
                                    .arg(path, reason);
}

void IController::restoreState()
{
    if (!m_audioManager || m_audioManager->host()->type() != IAudioHost::Standalone)
        return;
    // Only a regular file is read, without blocking (a FIFO in its place
    // would hang the start for good).
    const QString path = IFile::path(kStateFile);
    QByteArray text;
    if (!QFileInfo::exists(path) || !IFile::readRegularFile(path, text))
        return;
    const QJsonObject state = stateFromText(text);
    // A missing, unreadable or refused file leaves the current state alone, because setState() is
    // not called with an empty object.
    if (!state.isEmpty())
        setState(state);
}

QJsonObject IController::stateFromText(const QByteArray& text) const
{
    QJsonObject state;
    QString reason;
    if (IBankFile::parseObject(text, IBankFile::kMaxBankBytes, state, &reason) ==
        IBankFile::Status::OverLimit)
        qWarning().noquote() << QStringLiteral("Not restoring the state: it %1").arg(reason);
    return state;
}

QJsonObject IController::getState()
{
    // Only the GUI thread may rebuild the snapshot. Both calls take and release m_stateMutex
    // themselves; it is not recursive, so they must finish before the lock below.
    if (QThread::currentThread() == thread() && !hasPendingState())
        refreshStateSnapshot();
    const std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_pendingRestores > 0 ? m_pendingState : m_stateSnapshot;
}

bool IController::hasPendingState()
{
    const std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_pendingRestores > 0;
}

void IController::setPendingState(const QJsonObject& state)
{
    const std::lock_guard<std::mutex> lock(m_stateMutex);
    m_pendingState = state;
    // Counted because restores can overlap: after A and B the count is 2 and B is answered; the
    // first completion leaves 1 and still B, the second clears it.
    ++m_pendingRestores;
}

void IController::pendingStateRestored()
{
    const std::lock_guard<std::mutex> lock(m_stateMutex);
    // The test keeps an unmatched call from taking the count below zero. At zero the host thread
    // reads m_stateSnapshot again, which this method does not rebuild.
    if (m_pendingRestores > 0 && --m_pendingRestores == 0)
        m_pendingState = QJsonObject();
}

void IController::refreshStateSnapshot()
{
    // Host automation still on its way from the render thread belongs in the state.
    if (m_kernel)
        m_kernel->deliverRenderThreadChanges();
    // Cleared before the state is built, so a change marked during currentState() survives for the
    // next refresh.
    m_stateChanged = false;
    // Built outside the lock: the host thread waits only for the assignment, and an override may
    // call methods that take the mutex.
    const QJsonObject state = currentState();
    const std::lock_guard<std::mutex> lock(m_stateMutex);
    m_stateSnapshot = state;
}

void IController::refreshChangedStateSnapshot()
{
    // Delivered before the flag is tested, because a delivered change that raises parameterChanged
    // sets it; testing first would miss that change until the next call.
    if (m_kernel)
        m_kernel->deliverRenderThreadChanges();
    if (m_stateChanged)
        refreshStateSnapshot();
}
