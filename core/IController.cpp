/*
 * Builds and tears down the framework's managers, follows the application's activity and hands out
 * the state that is saved. State reaches readers through a snapshot: refreshStateSnapshot() fills
 * it from the subclass's currentState(), and getState() returns it from any thread under
 * m_stateMutex. While a restore is pending, getState() answers with the state waiting to be
 * restored instead, until pendingStateRestored() has been called for each setPendingState(). The
 * stand-alone program keeps the same state in a file through saveState() and restoreState().
 */
#include "IController.h"

#include "IAudioHost.h"
#include "IControllerKeyFilter.h"
#include "IFile.h"
#include "ISystem.h"
#include "RemoteMidiLink.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QHostInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QThread>
#include <QTime>
#include <QWindow>
#include <QQuickView>

namespace {
constexpr int kConsoleLines = 50;
// Matched case-sensitively as substrings of the first program argument, normally the path of the
// running executable, so a folder name containing one of them matches too.
const QStringList kHostsWithoutFocusHandling{QStringLiteral("Cubase"), QStringLiteral("Reason")};
const QString kStateFile = QStringLiteral("state.json");
} // namespace

IController::IController(QObject* parent, int hostType, const QString& organisation, const QString& application)
    : IControllerBase(parent)
{
    // Process-wide: the settings store and the data folder take their names
    // from these, so they are set before anything uses them.
    QCoreApplication::setOrganizationName(organisation);
    QCoreApplication::setApplicationName(application);
    m_applicationName = application;

    const QStringList arguments = QCoreApplication::arguments();
    if (!arguments.isEmpty()) {
        for (const QString& host : kHostsWithoutFocusHandling)
            if (arguments.first().contains(host))
                setHandleFocus(false);
    }

    createManagers(hostType);

    m_deviceToken = ISystem::deviceToken();
    emit deviceTokenChanged();
}

// Every manager of the framework, in the order in which the controller
// creates them (each a child of the controller). Managers of later parts of
// the system take their place in this list.
void IController::createManagers(int hostType)
{
    // Created first because the MIDI manager is wired to its host below.
    m_audioManager = new IAudioManager(this, hostType, 44100, 512);
    // account manager
    // mail sender
    IAudioHost* host = m_audioManager->host();
    m_midiManager = new IMidiManager(this, hostType);
    // Passed as a callback, not a value: a subclass constructor creates its settings only after
    // this base constructor has run, so settings() has to be asked later.
    m_midiManager->setSettingsSource([this] { return settings(); });
    connect(m_midiManager, &IMidiManager::midiTempoChanged, host, &IAudioHost::midiTempoChanged);
    host->setMidiClockOutput(m_midiManager);
    m_connectionManager = new IConnectionManager(this);
    linkRemoteMidi(m_connectionManager, m_midiManager);
    // usage-report manager
    m_mappingManager = new IMappingManager(this);
    // add-on manager
}

IController::~IController()
{
    // The window may be the quick view itself. In that case it is left to deleteQuickView() below,
    // as deleting it here too would free it twice.
    if (m_window) {
        QWindow* window = m_window;
        m_window = nullptr;
        if (window != quickView())
            delete window;
    }
    // Deleted by hand, ahead of the QObject base, which would otherwise delete it with the other
    // children. The MIDI manager, which the host was given as its clock output, is still alive at
    // this point.
    delete m_audioManager;
    m_audioManager = nullptr;
    delete m_connectionManager;
    m_connectionManager = nullptr;
    // The base destructor calls this again, but the pointer is null by then and nothing happens.
    deleteQuickView();
}

void IController::setLoaded(bool loaded)
{
    m_loaded = loaded;
    // m_loaded must be set before this call, since applicationStateChanged() ignores everything
    // until loading is done. Activity reported earlier is made up for here.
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
    // Dropping the old link first keeps a former master's destruction from signalling a change,
    // and keeps setting the same connection twice from linking it twice.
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
    const Qt::ApplicationState mapped = state > Qt::ApplicationInactive ? Qt::ApplicationActive : state;
    // Only transitions count, so repeated reports of the active state do not start the audio
    // manager again.
    if (mapped == m_applicationState)
        return;
    m_applicationState = mapped;
    if (mapped == Qt::ApplicationActive) {
        if (m_audioManager)
            m_audioManager->start();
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
    // Keeps the part before the first dot, in capitals: "studio.example.org" gives "STUDIO".
    return name.toUpper().split(QLatin1Char('.'), Qt::KeepEmptyParts).first();
}

void IController::log(const QString& text, bool timestamp)
{
    qDebug().noquote() << text;
    if (m_console.size() > kConsoleLines)
        m_console.removeFirst();
    m_console << (timestamp ? QStringLiteral("[%1] %2").arg(QTime::currentTime().toString(QStringLiteral("hh::mm:ss")), text)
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
    // Setting the current window again must not install a second key filter, or each Up or Down
    // press would be signalled twice.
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
    // Written atomically: a crash never leaves a truncated state file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(QJsonDocument(getState()).toJson(QJsonDocument::Indented));
    // commit() also fails when an earlier write did, and the previous state file then stays as it
    // was.
    if (!file.commit())
        qWarning() << "Could not write" << path;
}

void IController::restoreState()
{
    if (!m_audioManager || m_audioManager->host()->type() != IAudioHost::Standalone)
        return;
    QFile file(IFile::path(kStateFile));
    if (!file.open(QIODevice::ReadOnly))
        return;
    // Text that is not a JSON object parses to an empty object, so a damaged file leaves the
    // current state alone.
    const QJsonObject state = QJsonDocument::fromJson(file.readAll()).object();
    if (!state.isEmpty())
        setState(state);
}

QJsonObject IController::getState()
{
    // Only the controller's own thread may rebuild the snapshot; others get the latest one stored.
    // hasPendingState() releases the mutex before returning, which matters because
    // refreshStateSnapshot() locks it again and it is not recursive.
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
    // Restores are counted because a newer state can arrive before an older one is applied. With
    // two waiting, the first completion leaves 1 and the newer state is still reported; the second
    // reaches 0 and clears it.
    ++m_pendingRestores;
}

void IController::pendingStateRestored()
{
    const std::lock_guard<std::mutex> lock(m_stateMutex);
    // The check for a positive count covers a setState() that was never announced as pending, such
    // as the one from restoreState().
    if (m_pendingRestores > 0 && --m_pendingRestores == 0)
        m_pendingState = QJsonObject();
}

void IController::refreshStateSnapshot()
{
    // Host automation still on its way from the render thread belongs in the state.
    if (m_kernel)
        m_kernel->deliverRenderThreadChanges();
    // Built before the lock is taken, so other threads wait only for the assignment and
    // currentState() runs without the mutex held.
    const QJsonObject state = currentState();
    const std::lock_guard<std::mutex> lock(m_stateMutex);
    m_stateSnapshot = state;
}
