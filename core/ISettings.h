#pragma once

#include "IColorScheme.h"
#include "SignOutRecord.h"

#include <QColor>
#include <QList>
#include <QSettings>
#include <QString>
#include <QVariant>
#include <QtQml/QQmlListProperty>

#include <functional>
#include <memory>

class ICredentialStore;

// The persistent settings of the application: a QSettings in user scope over
// the user's file named after the Qt application's organisation and
// application, and that file only (no organisation-wide or system fallback
// files). The file holds the INI text of QSettings' INI format, read and
// written by ISettingsFile alone. Every key is stored under the lower-case hexadecimal SHA-1 of
// its name (see hash()) and every write reaches the disk before it returns.
// There is no cache: getters read the store, setters write it and announce the
// change without comparing with the old value.
//
// It also holds the colour schemes that colour the editor (six built-in ones,
// the current one and a Night or Day mode), the MIDI device activation maps and
// the account token, which lives in a credential store and never in the
// settings file.
//
// GUI thread only.
class ISettings : public QSettings
{
    Q_OBJECT
    /// Background colour of the current scheme in the current mode.
    Q_PROPERTY(QColor backgroundColor READ backgroundColor NOTIFY colorSchemeChanged)
    /// Foreground colour of the current scheme in the current mode.
    Q_PROPERTY(QColor foregroundColor READ foregroundColor NOTIFY colorSchemeChanged)
    /// Highlight colour of the current scheme in the current mode.
    Q_PROPERTY(QColor highlightColor READ highlightColor NOTIFY colorSchemeChanged)
    /// The selectable schemes in order (the current one need not be among them).
    Q_PROPERTY(QQmlListProperty<IColorScheme> colorSchemes READ colorSchemes NOTIFY colorSchemesChanged)
    /// The current scheme; never null.
    Q_PROPERTY(IColorScheme* colorScheme READ colorScheme WRITE setColorScheme NOTIFY colorSchemeChanged)
    /// BrightnessMode of every scheme: Night 0, Day 1.
    Q_PROPERTY(int colorSchemeMode READ colorSchemeMode WRITE setColorSchemeMode NOTIFY colorSchemeChanged)
    /// Keep the audio engine running while the application is in the background.
    Q_PROPERTY(
        bool backgroundAudio READ backgroundAudio WRITE setBackgroundAudio NOTIFY backgroundAudioChanged)
    /// MIDI polyphonic expression on.
    Q_PROPERTY(bool mpeEnabled READ mpeEnabled WRITE setMpeEnabled NOTIFY mpeEnabledChanged)
    /// MPE pitch-bend range in semitones (default 48).
    Q_PROPERTY(int mpePitchBendRange READ mpePitchBendRange WRITE setMpePitchBendRange NOTIFY
                   mpePitchBendRangeChanged)
    /// A favourite name kept for the user interface.
    Q_PROPERTY(QString favorite READ favorite WRITE setFavorite NOTIFY favoriteChanged)
    /// Index of the module shown first.
    Q_PROPERTY(int defaultModule READ defaultModule WRITE setDefaultModule NOTIFY defaultModuleChanged)
    /// Notifications allowed (default true).
    Q_PROPERTY(bool notifications READ notifications WRITE setNotifications NOTIFY notificationsChanged)
    /// Performance view layout.
    Q_PROPERTY(
        int performanceMode READ performanceMode WRITE setPerformanceMode NOTIFY performanceModeChanged)
    /// Performance view shown (default true).
    Q_PROPERTY(bool performanceVisible READ performanceVisible WRITE setPerformanceVisible NOTIFY
                   performanceVisibleChanged)
    /// Follow incoming MIDI clock.
    Q_PROPERTY(bool midiClockIn READ midiClockIn WRITE setMidiClockIn NOTIFY midiClockInChanged)
    /// Send MIDI clock.
    Q_PROPERTY(bool midiClockOut READ midiClockOut WRITE setMidiClockOut NOTIFY midiClockOutChanged)
    /// Full-screen layout: true hides the side navigation.
    Q_PROPERTY(bool fullscreen READ fullscreen WRITE setFullscreen NOTIFY fullscreenChanged)
    /// Drag sensitivity of the knobs (default 0.5).
    Q_PROPERTY(double knobsSensitivity READ knobsSensitivity WRITE setKnobsSensitivity NOTIFY
                   knobsSensitivityChanged)
    /// The maker's web site (default https://corvessa.com).
    Q_PROPERTY(QString websiteUrl READ websiteUrl WRITE setWebsiteUrl NOTIFY websiteUrlChanged)
    /// The product's help page (default https://corvessa.com/products/zelm/help).
    Q_PROPERTY(QString helpUrl READ helpUrl WRITE setHelpUrl NOTIFY helpUrlChanged)

public:
    enum BrightnessMode
    {
        BrightnessModeNight = 0,
        BrightnessModeDay = 1
    };
    Q_ENUM(BrightnessMode)

    // The store is named after the Qt application's names; organisation and
    // application are not used. credentials holds the account token; without
    // one the platform's credential store is used.
    ISettings(QObject* parent, const QString& organisation, const QString& application,
              std::shared_ptr<ICredentialStore> credentials = nullptr);
    ~ISettings() override;

    // The stored form of a key: the lower-case hex SHA-1 of its UTF-8 bytes.
    static QString hash(const QString& key);

    QColor backgroundColor() const;
    QColor foregroundColor() const;
    QColor highlightColor() const;

    QQmlListProperty<IColorScheme> colorSchemes();
    QList<IColorScheme*> availableColorSchemes() const { return m_colorSchemes; }
    // The first listed scheme with exactly this name, else null.
    IColorScheme* colorSchemeWithName(const QString& name) const;
    IColorScheme* colorScheme() const { return m_colorScheme; }
    // Makes scheme current in the stored mode and stores its index (-1 when it
    // is not listed). Null changes nothing.
    void setColorScheme(IColorScheme* scheme);
    int colorSchemeMode() const;
    // Sets mode on every scheme and the current one and stores it.
    void setColorSchemeMode(int mode);

    int accessesCount() const;
    // The stored count of sessions; each call also stores it plus one.
    int sessions();

    QString favorite() const;
    void setFavorite(const QString& value);
    int defaultModule() const;
    void setDefaultModule(int value);
    bool backgroundAudio() const;
    void setBackgroundAudio(bool value);
    bool mpeEnabled() const;
    void setMpeEnabled(bool value);
    int mpePitchBendRange() const;
    void setMpePitchBendRange(int value);
    bool notifications() const;
    void setNotifications(bool value);
    int performanceMode() const;
    void setPerformanceMode(int value);
    bool performanceVisible() const;
    void setPerformanceVisible(bool value);
    bool midiClockIn() const;
    void setMidiClockIn(bool value);
    bool midiClockOut() const;
    void setMidiClockOut(bool value);
    bool fullscreen() const;
    void setFullscreen(bool value);
    double knobsSensitivity() const;
    void setKnobsSensitivity(double value);
    QString websiteUrl() const;
    void setWebsiteUrl(const QString& value);
    QString helpUrl() const;
    void setHelpUrl(const QString& value);

    // A device without an entry counts as active.
    bool isMidiInputDeviceActive(const QString& name) const;
    bool isMidiOutputDeviceActive(const QString& name) const;
    void setMidiInputDeviceActive(const QString& name, bool active);
    void setMidiOutputDeviceActive(const QString& name, bool active);

    // Delivers the signed-in user's token from the credential store, or an
    // empty string when there is none or the store fails, to handler once the
    // store has answered: later from the event loop, or before this returns
    // with a store that answers at once. Nothing waits for the store. The
    // handler is not called once context (when given) has been destroyed.
    // A token that an earlier version left in the settings is delivered at
    // once and moved to the credential store; it leaves the settings only once
    // the store has confirmed it holds it. Once a sign-out has been counted
    // it is removed instead (the sign-out could not remove it from the file).
    // A token stored in an earlier version's form is stored again in this
    // version's once it has been read and trusted.
    void userToken(const QObject* context, std::function<void(const QString& token)> handler);
    // Replaces the stored token; an empty token removes it. Returns at once;
    // a later userToken() sees the new token. The token belongs to the
    // current sign-out epoch.
    void setUserToken(const QString& token);
    // The same for a token whose sign-in began in epoch (signOutEpoch() at
    // that moment): a token of an epoch before the current one is never
    // delivered by userToken().
    void setUserToken(const QString& token, qint64 epoch);

    // Sign-outs win over sign-ins begun before them, in every instance and
    // process that shares these settings. The sign-outs are counted (the
    // epoch) in files of their own that every start reads whatever became
    // of the settings file (SignOutRecord), and in the settings file for
    // earlier versions; the credential store keeps each token with the epoch
    // its sign-in began in. A token whose write the store carried out late,
    // after the sign-out's removal or after the process had ended, belongs
    // to an older epoch: userToken() refuses it and removes it. So it does a
    // token of a later epoch than any record holds, any token while a record
    // is damaged or the count at its limit, and a token stored by this
    // version when no file records the count (the sign-out after it may have
    // found no place to be recorded).
    // The current epoch, read from the files (another process may have
    // signed out since).
    qint64 signOutEpoch();
    // Records a sign-out (a new epoch, on disk before this returns; at the
    // count's limit it stays there) and removes the stored token. Where no
    // file can take the new epoch, the files are removed, so that no stored
    // token is trusted at the next start. Returns the new epoch.
    qint64 signOut();

public slots:
    // The value stored under hash(key), or defaultValue.
    QVariant value(const QString& key, const QVariant& defaultValue = QVariant()) const;
    // Stores value under hash(key) and writes the store to disk.
    void setValue(const QString& key, const QVariant& value);

signals:
    void userEmailChanged();
    void userPasswordChanged();
    void colorSchemesChanged();
    void colorSchemeChanged();
    void backgroundAudioChanged();
    void mpeEnabledChanged();
    void mpePitchBendRangeChanged();
    void favoriteChanged();
    void defaultModuleChanged();
    void notificationsChanged();
    void performanceModeChanged();
    void performanceVisibleChanged();
    void midiClockInChanged(bool value);
    void midiClockOutChanged(bool value);
    void fullscreenChanged(bool fullscreen);
    void knobsSensitivityChanged();
    void websiteUrlChanged();
    void helpUrlChanged();

private:
    int storedColorSchemeMode() const;
    bool isDeviceActive(const QString& key, const QString& name) const;
    void setDeviceActive(const QString& key, const QString& name, bool active);
    void moveLegacyToken(const QString& token);
    // The files that count the sign-outs: beside the settings file and in
    // the data folder.
    QStringList signOutFiles() const;
    SignOutRecord::State signOuts();
    // Before a token is stored: every place holds the current count, so that
    // a later start trusts the token (damaged places are put right).
    void recordSignOutsForToken();
    // The token a stored secret holds when it belongs to the current epoch,
    // else empty (and the stale entry is removed unless a write or removal
    // was asked since changesBefore).
    QString currentToken(const QString& secret, quint64 changesBefore);
    void removeLegacyToken();
    // setValue, and whether the value reached the file.
    bool store(const QString& key, const QVariant& value);
    // Syncs with the file; false, with one log line for a run of failures,
    // when what was set is not in it.
    bool save();

    static void appendScheme(QQmlListProperty<IColorScheme>* list, IColorScheme* scheme);
    static int schemeCount(QQmlListProperty<IColorScheme>* list);
    static IColorScheme* schemeAt(QQmlListProperty<IColorScheme>* list, int index);
    static void clearSchemes(QQmlListProperty<IColorScheme>* list);
    static void replaceScheme(QQmlListProperty<IColorScheme>* list, int index, IColorScheme* scheme);
    static void removeLastScheme(QQmlListProperty<IColorScheme>* list);

    QList<IColorScheme*> m_colorSchemes;
    IColorScheme* m_colorScheme = nullptr;
    std::shared_ptr<ICredentialStore> m_credentials;
    QString m_signOutsFile;
    // The last save failed (and said so).
    bool m_saveFailing = false;
};
