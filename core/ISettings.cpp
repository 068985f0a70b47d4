#include "ISettings.h"

#include "ISettingsFile.h"

#include "ICredentialStore.h"
#include "ISystem.h"
#include "KeychainCredentialStore.h"
#include "SignOutRecord.h"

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

// The files that count the sign-outs (SignOutRecord): one beside the settings
// file, named after the application with this suffix, and one in the data
// folder.
const QString kSignOutsSuffix = QStringLiteral(".sign-outs");
const QString kSignOutsDataFile = QStringLiteral(".sign-outs");

// The secret of the token's entry: "epoch=<E> length=<L> token=<token>",
// E the sign-out epoch its sign-in began in and L the token's length in
// UTF-16 code units, so that any token, blanks and all, reads back exactly
// and one cut short is found out. Earlier versions stored the token alone
// (epoch 0) or "<E> <token>" for a token without a blank; neither of those
// starts with "epoch=" and holds a blank.
const QString kSecretEpoch = QStringLiteral("epoch=");
const QString kSecretLength = QStringLiteral(" length=");
const QString kSecretToken = QStringLiteral(" token=");

QString tokenSecret(const QString& token, qint64 epoch)
{
    return kSecretEpoch + QString::number(epoch) + kSecretLength + QString::number(token.size()) +
           kSecretToken + token;
}

// A token and its epoch as a stored secret holds them.
struct StoredToken
{
    bool valid = false;
    // In a form of an earlier version.
    bool earlierForm = false;
    QString token;
    qint64 epoch = 0;
};

// The number between prefix at from and the next blank (or the end); from
// moves past it.
bool readField(const QString& secret, const QString& prefix, int& from, qint64* value)
{
    if (!secret.midRef(from).startsWith(prefix))
        return false;
    from += prefix.size();
    int end = secret.indexOf(QLatin1Char(' '), from);
    if (end < 0)
        end = secret.size();
    const bool read = SignOutRecord::parseCount(secret.mid(from, end - from), value);
    from = end;
    return read;
}

StoredToken parseTokenSecret(const QString& secret)
{
    StoredToken stored;
    const int blank = secret.indexOf(QLatin1Char(' '));
    if (secret.startsWith(kSecretEpoch) && blank >= 0) {
        int at = 0;
        qint64 length = 0;
        if (!readField(secret, kSecretEpoch, at, &stored.epoch) ||
            !readField(secret, kSecretLength, at, &length) || !secret.midRef(at).startsWith(kSecretToken))
            return {};
        stored.token = secret.mid(at + kSecretToken.size());
        stored.valid = length > 0 && stored.token.size() == length;
        return stored;
    }
    stored.earlierForm = true;
    if (blank < 0) {
        stored.token = secret;
        stored.valid = !secret.isEmpty();
        return stored;
    }
    // "<E> <token>": E counted from 1, the token without a blank.
    stored.token = secret.mid(blank + 1);
    stored.valid = SignOutRecord::parseCount(secret.left(blank), &stored.epoch) && stored.epoch > 0 &&
                   !stored.token.isEmpty() && !stored.token.contains(QLatin1Char(' '));
    return stored;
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
// The folder of the settings file and the file's name without its suffix.
QString settingsFileStem()
{
    QString organisation = QCoreApplication::organizationName();
    if (organisation.isEmpty())
        organisation = QStringLiteral("Unknown Organization");
    return QStringLiteral("%1/%2/%3")
        .arg(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation), organisation,
             QCoreApplication::applicationName());
}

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
    const QString path = settingsFileStem() + QStringLiteral(".conf");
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
    : QSettings(checkedSettingsFile(), ISettingsFile::format(), parent),
      m_credentials(std::move(credentials)), m_signOutsFile(settingsFileStem() + kSignOutsSuffix)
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
        // Versions that kept the token here counted no sign-outs: one counted
        // since means that a sign-out could not remove it from the file.
        const SignOutRecord::State state = signOuts();
        if (state.count == 0 && !state.damaged) {
            moveLegacyToken(legacy);
            if (handler)
                handler(legacy);
            return;
        }
        qInfo() << "The account token left in the settings predates a sign-out; it is removed";
        removeLegacyToken();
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
    const StoredToken stored = parseTokenSecret(secret);
    const SignOutRecord::State state = signOuts();
    QString distrust;
    if (!stored.valid)
        distrust = QStringLiteral("is not in a form the settings write");
    else if (state.damaged)
        distrust = QStringLiteral("belongs to a count of sign-outs that is damaged");
    else if (state.count == SignOutRecord::kMaxCount)
        distrust = QStringLiteral("belongs to a count of sign-outs at its limit");
    else if (stored.epoch < state.count)
        distrust = QStringLiteral("predates a sign-out");
    else if (stored.epoch > state.count)
        distrust = QStringLiteral("belongs to sign-outs that no record holds");
    else if (!stored.earlierForm && !state.recorded)
        distrust = QStringLiteral("has no record of the sign-outs to vouch for it");
    // Nothing asked since the read: the store holds what was read, and what
    // is done here comes after it.
    const bool unchanged = g_tokenChanges == changesBefore;
    if (distrust.isEmpty()) {
        // Stored again in this version's form, with the files that vouch for it.
        if (stored.earlierForm && unchanged)
            setUserToken(stored.token, stored.epoch);
        return stored.token;
    }
    if (unchanged) {
        qInfo().noquote() << QStringLiteral("The stored account token %1; it is removed").arg(distrust);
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
    if (token.isEmpty()) {
        m_credentials->remove(kTokenCredentialKey, nullptr, reportFailure);
        return;
    }
    recordSignOutsForToken();
    m_credentials->write(kTokenCredentialKey, tokenSecret(token, epoch), nullptr, reportFailure);
}

QStringList ISettings::signOutFiles() const
{
    return {m_signOutsFile, ISystem::path(kSignOutsDataFile)};
}

SignOutRecord::State ISettings::signOuts()
{
    // Another process's sign-out reaches this one through the files.
    sync();
    return SignOutRecord::read(signOutFiles(), QSettings::value(hash(kSignOutEpoch)));
}

qint64 ISettings::signOutEpoch()
{
    return signOuts().count;
}

qint64 ISettings::signOut()
{
    const qint64 epoch = SignOutRecord::next(signOutEpoch());
    const QStringList files = signOutFiles();
    QStringList failures;
    if (SignOutRecord::write(files, epoch, &failures) == 0) {
        // No file can say so: none may vouch for a stored token at the next
        // start either (removing a file needs no room on a full disk, but it
        // does need a folder that may be written).
        SignOutRecord::remove(files);
        qWarning().noquote() << QStringLiteral("The sign-out could not be recorded (%1); it may not hold at "
                                               "the next start")
                                    .arg(failures.join(QStringLiteral("; ")));
    } else if (!failures.isEmpty()) {
        qInfo().noquote() << QStringLiteral("The sign-out was recorded, but not everywhere (%1)")
                                 .arg(failures.join(QStringLiteral("; ")));
    }
    // For earlier versions, which read only this.
    store(kSignOutEpoch, epoch);
    setUserToken(QString());
    return epoch;
}

void ISettings::recordSignOutsForToken()
{
    const SignOutRecord::State state = signOuts();
    if (state.uniform)
        return;
    // Damaged places are put right with the count this process goes by.
    QStringList failures;
    SignOutRecord::write(signOutFiles(), state.count, &failures);
    if (!failures.isEmpty())
        qInfo().noquote() << QStringLiteral("The count of sign-outs could not be recorded everywhere (%1)")
                                 .arg(failures.join(QStringLiteral("; ")));
    store(kSignOutEpoch, state.count);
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
    recordSignOutsForToken();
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
