#pragma once

#include "IAnalyticsManager.h"
#include "IAudioKernel.h"
#include "IAudioManager.h"
#include "IConnection.h"
#include "IConnectionManager.h"
#include "IControllerBase.h"
#include "IMailManager.h"
#include "IMappingManager.h"
#include "IMidiManager.h"
#include "IPatchManager.h"
#include "IResourcesManager.h"
#include "ISettings.h"
#include "IUserManager.h"

#include <QJsonObject>
#include <QPointer>
#include <QStringList>
#include <mutex>

#include <QWindow>

// The application controller of one plug-in instance: creates every manager
// as its child in a fixed order, wires them, holds the version, the device
// token and the about text, and serves the host state. It is the QML
// context property "controller"; the editor reaches every manager through it.
//
// Threads: the controller lives on the GUI thread. The host asks for the
// state on its own thread: getState() there answers a snapshot that the GUI
// thread keeps current (or the state of a restore still queued), read under
// a short lock, so it never reads a patch being replaced or deleted.
class IController : public IControllerBase
{
    Q_OBJECT
    /// The About page's text.
    Q_PROPERTY(QString about READ about CONSTANT)
    Q_PROPERTY(ISettings* settings READ settings CONSTANT)
    /// The account manager (sign-in, the signed-in user).
    Q_PROPERTY(IUserManager* userManager READ userManager CONSTANT)
    /// The mail sender.
    Q_PROPERTY(IMailManager* mailManager READ mailManager CONSTANT)
    /// The usage report of this instance.
    Q_PROPERTY(IAnalyticsManager* analyticsManager READ analyticsManager CONSTANT)
    /// Add-on downloads.
    Q_PROPERTY(IResourcesManager* resourcesManager READ resourcesManager CONSTANT)
    Q_PROPERTY(IAudioKernel* kernel READ kernel CONSTANT)
    Q_PROPERTY(IPatchManager* patchManager READ patchManager CONSTANT)
    /// The file-provider registry; no product creates one here, so it is null.
    Q_PROPERTY(QObject* fileManager READ fileManager CONSTANT)
    Q_PROPERTY(IAudioManager* audioManager READ audioManager CONSTANT)
    /// The MIDI learn table (parameter id to controller number).
    Q_PROPERTY(IMappingManager* mappingManager READ mappingManager CONSTANT)
    /// The MIDI devices, ports and messages.
    Q_PROPERTY(IMidiManager* midiManager READ midiManager CONSTANT)
    /// The companion-app connections.
    Q_PROPERTY(IConnectionManager* connectionManager READ connectionManager CONSTANT)
    /// The root view has finished loading; the first true activates the application.
    Q_PROPERTY(bool loaded READ loaded WRITE setLoaded NOTIFY loadedChanged)
    /// MIDI learn mode.
    Q_PROPERTY(bool midiLearn READ midiLearn WRITE setMidiLearn NOTIFY midiLearnChanged)
    /// A companion-app connection designated as the master (the root view then draws a border), or null.
    Q_PROPERTY(IConnection* masterConnection READ masterConnection WRITE setMasterConnection NOTIFY
                   masterConnectionChanged)
    /// The log lines joined with line feeds, oldest first.
    Q_PROPERTY(QString console READ console NOTIFY consoleChanged)
    /// The machine's host name in upper case, up to the first dot.
    Q_PROPERTY(QString hostname READ hostname CONSTANT)

public:
    IController(QObject* parent, int hostType, const QString& organisation, const QString& application);
    ~IController() override;

    virtual ISettings* settings() const { return m_settings; }
    IUserManager* userManager() const { return m_userManager; }
    IMailManager* mailManager() const { return m_mailManager; }
    IAnalyticsManager* analyticsManager() const { return m_analyticsManager; }
    IResourcesManager* resourcesManager() const { return m_resourcesManager; }
    IAudioKernel* kernel() const { return m_kernel; }
    IPatchManager* patchManager() const { return m_patchManager; }
    QObject* fileManager() const { return nullptr; }
    IAudioManager* audioManager() const { return m_audioManager; }
    IMappingManager* mappingManager() const { return m_mappingManager; }
    IMidiManager* midiManager() const { return m_midiManager; }
    IConnectionManager* connectionManager() const { return m_connectionManager; }

    bool loaded() const { return m_loaded; }
    virtual void setLoaded(bool loaded);
    bool midiLearn() const { return m_midiLearn; }
    void setMidiLearn(bool midiLearn);
    // Null once the connection is gone.
    IConnection* masterConnection() const { return m_masterConnection; }
    void setMasterConnection(IConnection* connection);
    QString about() const { return m_about; }
    QString deviceToken() const { return m_deviceToken; }
    QString applicationName() const { return m_applicationName; }
    QString console() const { return m_console.join(QLatin1Char('\n')); }
    QWindow* window() const { return m_window; }
    Qt::ApplicationState applicationState() const { return m_applicationState; }

    void setVersion(int major, int minor, int patch);
    static QString version();
    static QString platform() { return QStringLiteral("desktop"); }
    static QString hostname();
    void log(const QString& text, bool timestamp = false);

    // Stand-alone only: the state in the data folder's state.json.
    void saveState();
    void restoreState();

    // Installs the Up/Down key filter on window; the controller owns window.
    void setWindow(QWindow* window);

    virtual void willTerminate() {}

    // Host thread: remembers a restore that the host has queued for the GUI
    // thread, so the state answered in between is the one pending.
    void setPendingState(const QJsonObject& state);

    // Any thread: the state that text holds (a host's chunk, the state
    // file), read within the caps of the data files, never held whole when
    // over them: an empty object when the text is refused or holds no JSON
    // object (restoring an empty state is what restoring text that does
    // not parse is). The base reads an object within the bytes and values
    // of a bank file; a product whose state holds a preset keeps it to the
    // caps of a bank's preset.
    virtual QJsonObject stateFromText(const QByteArray& text) const;

    Q_INVOKABLE void setDeviceToken(const QString& deviceToken);

public slots:
    virtual void applicationStateChanged(Qt::ApplicationState state);
    virtual void logEvent(QString event) {}
    virtual void setNotifications(bool value) {}
    void editorReady() override {}
    virtual void userChanged(IUser* user) { Q_UNUSED(user) }
    // Any thread: see the class comment.
    virtual QJsonObject getState();
    virtual void setState(QJsonObject data) {}

signals:
    void loadedChanged();
    void midiLearnChanged();
    void masterConnectionChanged();
    void controlPressed(int parameter);
    void controlReleased(int parameter);
    void consoleChanged();
    void alert(QString message);
    void applicationActive();
    void applicationSuspended();
    void deviceTokenChanged();
    void paintRequest();

protected:
    // Makes patchManager and kernel the controller's and wires them: every
    // selected patch is loaded into the kernel and announced to the host's
    // display, and undo steps drive the kernel.
    void setPresetsAndKernel(IPatchManager* patchManager, IAudioKernel* kernel);
    // GUI thread: the state built from the current objects. The base has none.
    virtual QJsonObject currentState() { return QJsonObject(); }
    // GUI thread: rebuilds the snapshot the host thread answers.
    void refreshStateSnapshot();
    // GUI thread: rebuilds the snapshot only when the state changed since
    // the last rebuild (the current patch, its values or its fields).
    void refreshChangedStateSnapshot();
    // GUI thread: the state has changed; the next refresh rebuilds it.
    void markStateChanged() { m_stateChanged = true; }
    // GUI thread: a restore queued by the host has run.
    void pendingStateRestored();
    bool hasPendingState();

    QString m_about;
    ISettings* m_settings = nullptr;
    IAudioKernel* m_kernel = nullptr;
    IPatchManager* m_patchManager = nullptr;
    IAudioManager* m_audioManager = nullptr;
    IMappingManager* m_mappingManager = nullptr;
    IMidiManager* m_midiManager = nullptr;
    IUserManager* m_userManager = nullptr;
    IMailManager* m_mailManager = nullptr;
    IAnalyticsManager* m_analyticsManager = nullptr;
    IResourcesManager* m_resourcesManager = nullptr;
    IConnectionManager* m_connectionManager = nullptr;

private:
    void createManagers(int hostType);
    IOnlineContext onlineContext();

    bool m_loaded = false;
    bool m_midiLearn = false;
    QPointer<IConnection> m_masterConnection;
    Qt::ApplicationState m_applicationState = Qt::ApplicationInactive;
    QString m_applicationName;
    QString m_deviceToken;
    QStringList m_console;
    QPointer<QWindow> m_window;

    // Whether the state changed since the snapshot was last built (GUI thread).
    bool m_stateChanged = true;
    QMetaObject::Connection m_patchWatch[7];

    // A standard mutex, which thread checkers see through.
    std::mutex m_stateMutex;
    QJsonObject m_stateSnapshot;
    QJsonObject m_pendingState;
    // Restores queued by the host and not yet run; the latest one's state is kept.
    int m_pendingRestores = 0;
};
