#include "ISettings.h"

#include "ISettingsFile.h"

#include "ICredentialStore.h"
#include "KeychainCredentialStore.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QPointer>
#include <QStandardPaths>
#include <QVariantMap>

namespace {

// Names of the stored keys, as the code and QML use them (stored hashed).
const QString kAccessesCount = QStringLiteral("accessesCount");
const QString kFavorite = QStringLiteral("favorite");
const QString kDefaultModule = QStringLiteral("defaultModule");
const QString kUserToken = QStringLiteral("userToken");
const QString kSignOutEpoch = QStringLiteral("signOutEpoch");
const QString kColorScheme = QStringLiteral("colorScheme");
const QString kColorSchemeMode = QStringLiteral("colorSchemeMode");
const QString kBackgroundAudio = QStringLiteral("backgroundAudio");
const QString kMpeEnabled = QStringLiteral("mpeEnabled");
const QString kMpePitchBendRange = QStringLiteral("mpePitchBendRange");
const QString kNotifications = QStringLiteral("notifications");
const QString kPerformanceMode = QStringLiteral("performanceMode");
const QString kPerformanceVisible = QStringLiteral("performanceVisible");
const QString kSessions = QStringLiteral("sessions");
const QString kMidiClockIn = QStringLiteral("midiClockIn");
const QString kMidiClockOut = QStringLiteral("midiClockOut");
const QString kFullscreen = QStringLiteral("fullscreen");
const QString kKnobsSensitivity = QStringLiteral("knobsSensitivity");
const QString kWebsiteUrl = QStringLiteral("websiteUrl");
const QString kHelpUrl = QStringLiteral("helpUrl");
const QString kDefaultWebsiteUrl = QStringLiteral("https://corvessa.com");
const QString kDefaultHelpUrl = QStringLiteral("https://corvessa.com/products/zelm/help");
const QString kActiveInputMidiDevices = QStringLiteral("activeInputMidiDevices");
const QString kActiveOutputMidiDevices = QStringLiteral("activeOutputMidiDevices");
const QString kActive = QStringLiteral("active");

// The account token's entry in the credential store.
const QString kTokenCredentialKey = QStringLiteral("token");

// The secret of the token's entry: the token alone for epoch 0 (as every
// token was stored before sign-outs were counted), else the epoch in decimal,
// a blank and the token. A token never holds a blank.
QString tokenSecret(const QString& token, qint64 epoch)
{
    return epoch > 0 ? QStringLiteral("%1 %2").arg(epoch).arg(token) : token;
}

// The token and its epoch from a stored secret; false for a secret that is
// neither form.
bool parseTokenSecret(const QString& secret, QString* token, qint64* epoch)
{
    const int blank = secret.indexOf(QLatin1Char(' '));
    if (blank < 0) {
        *token = secret;
        *epoch = 0;
        return true;
    }
    bool ok = false;
    const QStringRef digits = secret.leftRef(blank);
    const qint64 value = digits.toLongLong(&ok);
    *token = secret.mid(blank + 1);
    *epoch = value;
    return ok && value > 0 && !digits.startsWith(QLatin1Char('+')) && !token->isEmpty() &&
           !token->contains(QLatin1Char(' '));
}

// Writes and removals of the token asked in this process so far: a stale
// token found by a read is removed only when nothing was asked since, which
// the removal, coming after it, would undo.
quint64 g_tokenChanges = 0;

struct BuiltInScheme
{
    const char* name;
    const char* highlight;
};

constexpr BuiltInScheme kBuiltInSchemes[] = {
    {"green", "#17FFEF"}, {"yellow", "#FFE056"}, {"red", "#FE3100"},
    {"blue", "#0095FE"},  {"violet", "#D000FE"}, {"orange", "#EDBA01"},
};
constexpr char kBuiltInBackground[] = "#222222";
constexpr char kBuiltInForeground[] = "#dddddd";

ISettings* settingsOf(QQmlListProperty<IColorScheme>* list)
{
    return static_cast<ISettings*>(list->object);
}

} // namespace

namespace {
// The user's settings file of this application (an INI file under the
// configuration folder, named after the Qt application's organisation and
// application as the native format names it on this platform), with what
// must never be opened at all set aside first. The file is read and written
// through ISettingsFile's format alone, never by QSettings' own readers.
//
// The settings are made over this one file alone. Named by organisation and
// application, QSettings would also read the organisation's file and the
// system's configuration files as fallbacks for every missing key, files the
// product never writes.
QString checkedSettingsFile()
{
    QString organisation = QCoreApplication::organizationName();
    if (organisation.isEmpty())
        organisation = QStringLiteral("Unknown Organization");
    const QString path = QStringLiteral("%1/%2/%3.conf")
                             .arg(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation),
                                  organisation, QCoreApplication::applicationName());
    ISettingsFile::setAsideIfUnsafe(path);
    // A file trimmed to the caps keeps every key the product reads.
    QStringList own;
    for (const QString& key : {kAccessesCount,
                               kFavorite,
                               kDefaultModule,
                               kUserToken,
                               kColorScheme,
                               kColorSchemeMode,
                               kBackgroundAudio,
                               kMpeEnabled,
                               kMpePitchBendRange,
                               kNotifications,
                               kPerformanceMode,
                               kPerformanceVisible,
                               kSessions,
                               kMidiClockIn,
                               kMidiClockOut,
                               kFullscreen,
                               kKnobsSensitivity,
                               kWebsiteUrl,
                               kHelpUrl,
                               kActiveInputMidiDevices,
                               kActiveOutputMidiDevices,
                               kSignOutEpoch})
        own.append(ISettings::hash(key));
    ISettingsFile::setOwnKeys(own);
    return ISettingsFile::usablePath(path);
}
} // namespace

ISettings::ISettings(QObject* parent, const QString& organisation, const QString& application,
                     std::shared_ptr<ICredentialStore> credentials)
    : QSettings(checkedSettingsFile(), ISettingsFile::format(), parent), m_credentials(std::move(credentials))
{
    Q_UNUSED(organisation)
    Q_UNUSED(application)
    if (!m_credentials)
        m_credentials = KeychainCredentialStore::shared(QCoreApplication::applicationName());

    setValue(kAccessesCount, value(kAccessesCount, 0).toInt() + 1);

    for (const BuiltInScheme& scheme : kBuiltInSchemes)
        m_colorSchemes.append(new IColorScheme(this, QString::fromLatin1(scheme.name),
                                               QColor(kBuiltInBackground), QColor(kBuiltInForeground),
                                               QColor(scheme.highlight)));

    const int index = value(kColorScheme, 0).toInt();
    if (index >= 0 && index < m_colorSchemes.size()) {
        m_colorScheme = m_colorSchemes.at(index);
        m_colorScheme->setMode(storedColorSchemeMode());
    } else {
        m_colorScheme = m_colorSchemes.first();
    }
}

ISettings::~ISettings() = default;

QString ISettings::hash(const QString& key)
{
    return QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex());
}

QVariant ISettings::value(const QString& key, const QVariant& defaultValue) const
{
    return QSettings::value(hash(key), defaultValue);
}

void ISettings::setValue(const QString& key, const QVariant& value)
{
    store(key, value);
}

bool ISettings::store(const QString& key, const QVariant& value)
{
    QSettings::setValue(hash(key), value);
    return save();
}

bool ISettings::save()
{
    const QString path = fileName();
    const quint64 mark = ISettingsFile::writeMark(path);
    sync();
    const QString reason = ISettingsFile::notSavedReason(path, mark);
    if (reason.isEmpty()) {
        m_saveFailing = false;
        return true;
    }
    // Once for a run of failed saves; the settings go on in memory, and the
    // next save that gets through writes all of them.
    if (!m_saveFailing) {
        qWarning().noquote() << QStringLiteral("The settings file %1 was not saved: %2; it is left as it was")
                                    .arg(path, reason);
    }
    m_saveFailing = true;
    return false;
}

// Colour schemes ------------------------------------------------------------

QColor ISettings::backgroundColor() const
{
    return m_colorScheme->backgroundColor();
}

QColor ISettings::foregroundColor() const
{
    return m_colorScheme->foregroundColor();
}

QColor ISettings::highlightColor() const
{
    return m_colorScheme->highlightColor();
}

QQmlListProperty<IColorScheme> ISettings::colorSchemes()
{
    return QQmlListProperty<IColorScheme>(this, nullptr, &ISettings::appendScheme, &ISettings::schemeCount,
                                          &ISettings::schemeAt, &ISettings::clearSchemes,
                                          &ISettings::replaceScheme, &ISettings::removeLastScheme);
}

IColorScheme* ISettings::colorSchemeWithName(const QString& name) const
{
    for (IColorScheme* scheme : m_colorSchemes) {
        if (scheme->name() == name)
            return scheme;
    }
    return nullptr;
}

void ISettings::setColorScheme(IColorScheme* scheme)
{
    if (!scheme)
        return;
    m_colorScheme = scheme;
    scheme->setMode(storedColorSchemeMode());
    setValue(kColorScheme, m_colorSchemes.indexOf(scheme));
    emit colorSchemeChanged();
    emit colorSchemesChanged();
}

int ISettings::colorSchemeMode() const
{
    return m_colorScheme->mode();
}

void ISettings::setColorSchemeMode(int mode)
{
    for (IColorScheme* scheme : qAsConst(m_colorSchemes))
        scheme->setMode(mode);
    if (!m_colorSchemes.contains(m_colorScheme))
        m_colorScheme->setMode(mode);
    setValue(kColorSchemeMode, mode);
    emit colorSchemeChanged();
}

// A stored mode other than Night or Day (a damaged or foreign store) reads as
// Night: it would otherwise give the editor invalid colours at every start.
int ISettings::storedColorSchemeMode() const
{
    bool isNumber = false;
    const int mode = value(kColorSchemeMode, int(BrightnessModeNight)).toInt(&isNumber);
    if (isNumber && (mode == BrightnessModeNight || mode == BrightnessModeDay))
        return mode;
    return BrightnessModeNight;
}

void ISettings::appendScheme(QQmlListProperty<IColorScheme>* list, IColorScheme* scheme)
{
    if (!scheme)
        return;
    settingsOf(list)->m_colorSchemes.append(scheme);
    emit settingsOf(list)->colorSchemesChanged();
}

int ISettings::schemeCount(QQmlListProperty<IColorScheme>* list)
{
    return settingsOf(list)->m_colorSchemes.size();
}

IColorScheme* ISettings::schemeAt(QQmlListProperty<IColorScheme>* list, int index)
{
    const QList<IColorScheme*>& schemes = settingsOf(list)->m_colorSchemes;
    return index >= 0 && index < schemes.size() ? schemes.at(index) : nullptr;
}

void ISettings::clearSchemes(QQmlListProperty<IColorScheme>* list)
{
    settingsOf(list)->m_colorSchemes.clear();
    emit settingsOf(list)->colorSchemesChanged();
}

void ISettings::replaceScheme(QQmlListProperty<IColorScheme>* list, int index, IColorScheme* scheme)
{
    QList<IColorScheme*>& schemes = settingsOf(list)->m_colorSchemes;
    if (!scheme || index < 0 || index >= schemes.size())
        return;
    schemes[index] = scheme;
    emit settingsOf(list)->colorSchemesChanged();
}

void ISettings::removeLastScheme(QQmlListProperty<IColorScheme>* list)
{
    QList<IColorScheme*>& schemes = settingsOf(list)->m_colorSchemes;
    if (schemes.isEmpty())
        return;
    schemes.removeLast();
    emit settingsOf(list)->colorSchemesChanged();
}

// Counters ------------------------------------------------------------------

int ISettings::accessesCount() const
{
    return value(kAccessesCount, 0).toInt();
}

int ISettings::sessions()
{
    const int count = value(kSessions, 0).toInt();
    setValue(kSessions, count + 1);
    return count;
}

// Plain keys ----------------------------------------------------------------

QString ISettings::favorite() const
{
    return value(kFavorite, QString()).toString();
}

void ISettings::setFavorite(const QString& value)
{
    setValue(kFavorite, value);
    emit favoriteChanged();
}

int ISettings::defaultModule() const
{
    return value(kDefaultModule, 0).toInt();
}

void ISettings::setDefaultModule(int value)
{
    setValue(kDefaultModule, value);
    emit defaultModuleChanged();
}

bool ISettings::backgroundAudio() const
{
    return value(kBackgroundAudio, false).toBool();
}

void ISettings::setBackgroundAudio(bool value)
{
    setValue(kBackgroundAudio, value);
    emit backgroundAudioChanged();
}

bool ISettings::mpeEnabled() const
{
    return value(kMpeEnabled, false).toBool();
}

void ISettings::setMpeEnabled(bool value)
{
    setValue(kMpeEnabled, value);
    emit mpeEnabledChanged();
}

int ISettings::mpePitchBendRange() const
{
    return value(kMpePitchBendRange, 48).toInt();
}

void ISettings::setMpePitchBendRange(int value)
{
    setValue(kMpePitchBendRange, value);
    emit mpePitchBendRangeChanged();
}

bool ISettings::notifications() const
{
    return value(kNotifications, true).toBool();
}

void ISettings::setNotifications(bool value)
{
    setValue(kNotifications, value);
    emit notificationsChanged();
}

int ISettings::performanceMode() const
{
    return value(kPerformanceMode, 0).toInt();
}

void ISettings::setPerformanceMode(int value)
{
    setValue(kPerformanceMode, value);
    emit performanceModeChanged();
}

bool ISettings::performanceVisible() const
{
    return value(kPerformanceVisible, true).toBool();
}

void ISettings::setPerformanceVisible(bool value)
{
    setValue(kPerformanceVisible, value);
    emit performanceVisibleChanged();
}

bool ISettings::midiClockIn() const
{
    return value(kMidiClockIn, false).toBool();
}

void ISettings::setMidiClockIn(bool value)
{
    setValue(kMidiClockIn, value);
    emit midiClockInChanged(value);
}

bool ISettings::midiClockOut() const
{
    return value(kMidiClockOut, false).toBool();
}

void ISettings::setMidiClockOut(bool value)
{
    setValue(kMidiClockOut, value);
    emit midiClockOutChanged(value);
}

bool ISettings::fullscreen() const
{
    return value(kFullscreen, false).toBool();
}

void ISettings::setFullscreen(bool value)
{
    setValue(kFullscreen, value);
    emit fullscreenChanged(value);
}

QString ISettings::websiteUrl() const
{
    return value(kWebsiteUrl, kDefaultWebsiteUrl).toString();
}

void ISettings::setWebsiteUrl(const QString& value)
{
    setValue(kWebsiteUrl, value);
    emit websiteUrlChanged();
}

QString ISettings::helpUrl() const
{
    return value(kHelpUrl, kDefaultHelpUrl).toString();
}

void ISettings::setHelpUrl(const QString& value)
{
    setValue(kHelpUrl, value);
    emit helpUrlChanged();
}

double ISettings::knobsSensitivity() const
{
    return value(kKnobsSensitivity, 0.5).toDouble();
}

void ISettings::setKnobsSensitivity(double value)
{
    setValue(kKnobsSensitivity, value);
    emit knobsSensitivityChanged();
}

// MIDI device activation ----------------------------------------------------

bool ISettings::isMidiInputDeviceActive(const QString& name) const
{
    return isDeviceActive(kActiveInputMidiDevices, name);
}

bool ISettings::isMidiOutputDeviceActive(const QString& name) const
{
    return isDeviceActive(kActiveOutputMidiDevices, name);
}

void ISettings::setMidiInputDeviceActive(const QString& name, bool active)
{
    setDeviceActive(kActiveInputMidiDevices, name, active);
}

void ISettings::setMidiOutputDeviceActive(const QString& name, bool active)
{
    setDeviceActive(kActiveOutputMidiDevices, name, active);
}

bool ISettings::isDeviceActive(const QString& key, const QString& name) const
{
    const QVariantMap devices = value(key, QVariantMap()).toMap();
    const auto it = devices.constFind(name);
    if (it == devices.cend())
        return true;
    const QVariant active = it->toMap().value(kActive);
    return active.userType() == QMetaType::Bool && active.toBool();
}

void ISettings::setDeviceActive(const QString& key, const QString& name, bool active)
{
    QVariantMap devices = value(key, QVariantMap()).toMap();
    QVariantMap device = devices.value(name).toMap();
    device.insert(kActive, active);
    devices.insert(name, device);
    setValue(key, devices);
}

// Account token -------------------------------------------------------------

void ISettings::userToken(const QObject* context, std::function<void(const QString& token)> handler)
{
    const QString legacy = value(kUserToken, QString()).toString();
    if (!legacy.isEmpty()) {
        moveLegacyToken(legacy);
        if (handler)
            handler(legacy);
        return;
    }
    const quint64 changesBefore = g_tokenChanges;
    QPointer<ISettings> self(this);
    m_credentials->read(kTokenCredentialKey, context,
                        [self, changesBefore, handler = std::move(handler)](ICredentialStore::Status status,
                                                                            const QString& secret) {
                            QString token;
                            if (status == ICredentialStore::Status::Ok && self)
                                token = self->currentToken(secret, changesBefore);
                            if (handler)
                                handler(token);
                        });
}

QString ISettings::currentToken(const QString& secret, quint64 changesBefore)
{
    QString token;
    qint64 epoch = 0;
    const bool parsed = parseTokenSecret(secret, &token, &epoch);
    if (parsed && epoch >= signOutEpoch())
        return token;
    if (g_tokenChanges == changesBefore) {
        qInfo() << "The stored account token predates a sign-out; it is removed";
        setUserToken(QString());
    }
    return QString();
}

void ISettings::setUserToken(const QString& token)
{
    setUserToken(token, signOutEpoch());
}

void ISettings::setUserToken(const QString& token, qint64 epoch)
{
    ++g_tokenChanges;
    // A token an earlier version left in the settings is outdated by any new
    // one, and must not come back after a sign-out.
    removeLegacyToken();
    const auto reportFailure = [](ICredentialStore::Status status, const QString&) {
        if (status == ICredentialStore::Status::Failed)
            qWarning() << "The credential store did not take the account token; it is not kept";
    };
    if (token.isEmpty())
        m_credentials->remove(kTokenCredentialKey, nullptr, reportFailure);
    else
        m_credentials->write(kTokenCredentialKey, tokenSecret(token, epoch), nullptr, reportFailure);
}

qint64 ISettings::signOutEpoch()
{
    // Another process's sign-out reaches this one through the file.
    sync();
    return qMax<qint64>(0, value(kSignOutEpoch, 0).toLongLong());
}

qint64 ISettings::signOut()
{
    const qint64 epoch = signOutEpoch() + 1;
    if (!store(kSignOutEpoch, epoch))
        qWarning() << "The sign-out could not be recorded in the settings file";
    setUserToken(QString());
    return epoch;
}

// The settings entry goes only once the credential store has taken the token
// and gives it back unchanged: a store that says yes but keeps nothing (a
// locked keyring) must not lose the user's sign-in. A new token set meanwhile
// has removed the entry already, and the store's order puts it after this
// write.
void ISettings::moveLegacyToken(const QString& token)
{
    const auto keep = [] {
        qWarning() << "The credential store did not take the account token; it stays in the settings for now";
    };
    ++g_tokenChanges;
    const QString secret = tokenSecret(token, signOutEpoch());
    m_credentials->write(kTokenCredentialKey, secret, this,
                         [this, token, secret, keep](ICredentialStore::Status written, const QString&) {
                             if (written != ICredentialStore::Status::Ok)
                                 return keep();
                             m_credentials->read(kTokenCredentialKey, this,
                                                 [this, token, secret, keep](ICredentialStore::Status status,
                                                                             const QString& stored) {
                                                     if (status != ICredentialStore::Status::Ok ||
                                                         stored != secret)
                                                         return keep();
                                                     if (value(kUserToken, QString()).toString() == token)
                                                         removeLegacyToken();
                                                 });
                         });
}

void ISettings::removeLegacyToken()
{
    const QString key = hash(kUserToken);
    if (!contains(key))
        return;
    remove(key);
    save();
}
