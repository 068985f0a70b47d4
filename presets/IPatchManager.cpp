/*
 * Keeps the preset banks, the current bank and patch, and runs the actions on them: saving,
 * removing, starring, undo, and moving banks in and out as archives. A bank's patchesChanged
 * signal leads to updateModel, which refills the list model if that bank is current; navigation
 * and lookups then read the rows of the filter and not the bank. A change in another bank also
 * reloads the favourites, whose entries are resolved against the listed banks. For banks with a
 * file, create, overwrite and remove change memory first and put it back when the save fails.
 */
#include "IPatchManager.h"

#include "IFile.h"
#include "IPatchBankCloud.h"
#include "IPatchBankFavorites.h"
#include "IPatchCommandModel.h"
#include "IPatchCommandParameter.h"
#include "IPatchManagerModel.h"
#include "ISystem.h"
#include "ISystemDirZip.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJSValue>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>

// The built-in factory bank lives in this static library's resources.
static void initPresetResources()
{
    // The linker may drop the resource data of a static library that nothing refers to, and then
    // :/presets/factory.json would not be found. The macro does not work inside a namespace, so
    // this function stays outside the anonymous one below.
    Q_INIT_RESOURCE(presets);
}

namespace {

// These names are keys as well as labels: createBank picks the bank's class by them, bankWithName
// compares them case-sensitively, and favourites entries store them. Changing one would leave
// stored favourites of that bank without a match.
const QString kFactory = QStringLiteral("Factory");
const QString kLocal = QStringLiteral("Local");
const QString kCloud = QStringLiteral("Cloud");
const QString kFavorites = QStringLiteral("Favorites");
const QString kCustomBankDescription = QStringLiteral("Custom bank");
const QString kBankFileFilter = QStringLiteral("*.json");
const QString kResourcesFolder = QStringLiteral("Resources");

// Properties of the signed-in account object.

// "zbe" for ZELM: the application name's first letter, then "be".
QString archiveExtension()
{
    return QStringLiteral("%1be").arg(QCoreApplication::applicationName().left(1).toLower());
}

// Both parts are lower-cased: with the application named ZELM, a bank "Lead" gives "lead.zbe".
QString archiveName(const IPatchBank* bank)
{
    return QStringLiteral("%1.%2").arg(bank->name().toLower(), archiveExtension());
}

// The base name of a bank file: its name up to the first dot.
QString bankBaseName(const QString& fileName)
{
    // "Live.Set.json" gives "Live", and ".json" gives an empty name, which refreshBanks skips.
    return fileName.section(QLatin1Char('.'), 0, 0);
}

QString firstTempLocation()
{
    const QStringList locations = QStandardPaths::standardLocations(QStandardPaths::TempLocation);
    return locations.isEmpty() ? QString() : locations.first();
}

// A private scratch folder for one export or import: a new, uniquely named
// folder only this user can enter, removed with everything in it when the
// object goes. The temporary location is shared, so a name the user typed
// must never pick (and empty) a folder there.
std::unique_ptr<QTemporaryDir> scratchFolder()
{
    const QString temp = firstTempLocation();
    if (temp.isEmpty())
        return {};
    // QTemporaryDir replaces the XXXXXX with random characters; without that suffix two exports
    // would ask for the same folder.
    auto folder = std::make_unique<QTemporaryDir>(
        QStringLiteral("%1/%2-bank-XXXXXX").arg(temp, QCoreApplication::applicationName().toLower()));
    if (!folder->isValid()) {
        qWarning() << "Cannot make a scratch folder in" << temp << ":" << folder->errorString();
        return {};
    }
    return folder;
}

// An undo argument [id, before, after] as a list, also when QML passed a
// JavaScript array.
QVariantList undoArgument(const QVariant& element)
{
    // A wrapped QJSValue is turned into a plain QVariant before it is read as a list. What cannot
    // become a list comes back empty, and pushUndoAction skips it for having fewer than three
    // values.
    if (element.userType() == qMetaTypeId<QJSValue>())
        return element.value<QJSValue>().toVariant().toList();
    return element.toList();
}

// What a bank file costs to load: its bytes, or nothing for one that is
// never parsed.
qint64 loadedBytes(const QString& path)
{
    // A file of exactly kMaxBankBytes counts in full, one byte more counts as 0. The lower bound
    // keeps a negative size from being subtracted from the sum of the other files.
    const qint64 size = IFile::regularFileSize(path);
    return size > IBankFile::kMaxBankBytes ? 0 : qMax<qint64>(size, 0);
}

// Collects a bank's file and the stored files its patches name in work.
bool collectBank(const IPatchBank* bank, const QString& work)
{
    // Builds in work the layout importBank reads back: the bank file at the top and the stored
    // files in a Resources folder beside it.
    const QString source = ISystem::path(bank->filename());
    const QString copy = work + QLatin1Char('/') + QFileInfo(bank->filename()).fileName();
    // A file over the limits would not import anywhere.
    if (bank->fileOverLimit()) {
        qWarning() << "Cannot export the bank" << bank->name() << ": its file" << source
                   << "is over the limits";
        return false;
    }
    if (source.isEmpty() || !IFile::copyRegularFile(source, copy, IBankFile::kMaxBankBytes)) {
        qWarning() << "Cannot export the bank" << bank->name() << ": its file" << source
                   << "cannot be copied";
        return false;
    }

    const QDir resources(work + QLatin1Char('/') + kResourcesFolder);
    if (!resources.exists() && !QDir().mkpath(resources.path()))
        return false;
    const QList<IPatch*> patches = bank->patches();
    // The bank file is required, but the copies of stored files are not checked: one that cannot
    // be copied is left out and the export goes on.
    for (const IPatch* patch : patches) {
        const QJsonObject records = patch->resources();
        for (const QJsonValue& record : records) {
            const QString uuid = record.toObject().value(QStringLiteral("uuid")).toString();
            // The text comes from preset data and becomes part of two paths below, so a record
            // whose uuid isUuid rejects is passed over.
            if (!ISystem::isUuid(uuid))
                continue;
            // Copies never overwrite: a file named by two patches is copied once.
            IFile::copyRegularFile(ISystem::path(kResourcesFolder + QLatin1Char('/') + uuid),
                                   resources.filePath(uuid));
        }
    }
    return true;
}

} // namespace

IPatchManager::IPatchManager(QObject* parent) : IPatchManager(parent, true) {}

// The order here matters: resources before the factory bank that is read from them, the models
// before updateModel fills them, and the fixed banks before the scan for custom ones.
IPatchManager::IPatchManager(QObject* parent, bool loadFavorites)
    : QObject(parent), m_loadFavorites(loadFavorites)
{
    initPresetResources();

    m_model = new IPatchManagerModel(this);
    m_filter = new IPatchManagerModelFilter(this);
    m_filter->setSourceModel(m_model);
    m_filter->setSortRole(IPatchManagerModel::NameRole);

    // Compared with lower-cased base names, so entries must be lower case. Without "local" here,
    // refreshBanks would read local.json a second time: its base name "local" does not equal the
    // bank name "Local", so bankWithName would not find the existing bank.
    m_reservedBankNames = QStringList{QStringLiteral("state"), QStringLiteral("local"),
                                      QStringLiteral("mapping"), QStringLiteral("favorites")};

    // Created first so that it is entry 0 of m_banks, the bank setDefaultPatch inserts into.
    IPatchBank* factory = createBank(true, true, kFactory, QStringLiteral("Corvessa built-in patches"),
                                     QStringLiteral(":/presets/factory.json"));
    createBank(true, false, kLocal, QStringLiteral("Patches saved on this device"),
               QStringLiteral("local.json"));
    // The empty file name keeps createBank from loading it; userChanged loads it once somebody
    // signs in.
    createBank(false, true, kCloud, QStringLiteral("Synced storage across devices"), QString());
    // Comes after the other three because loading it looks up the bank each entry names among
    // those already listed, and an entry whose bank is not found is left out.
    createBank(true, true, kFavorites, QStringLiteral("Easy access to starred patches"),
               QStringLiteral("favorites.json"));

    if (m_bank != factory) {
        // Set before updateModel, which returns at once for a bank that is not the current one.
        m_bank = factory;
        updateModel(factory);
        emit bankChanged(factory);
        emit bankIndexChanged();
    }
    refreshBanks();
}

IPatchManager::~IPatchManager()
{
    // The steps refer to patches and the kernel; drop them while both are alive.
    m_undoStack.clear();
}

void IPatchManager::addTag(const QString& tag)
{
    m_tags.append(new IPatchTag(this, tag));
}

QQmlListProperty<IPatchTag> IPatchManager::tagList()
{
    return QQmlListProperty<IPatchTag>(this, &m_tags);
}

QQmlListProperty<IPatchBank> IPatchManager::bankList()
{
    // A view onto m_banks itself and not a copy, so it follows later appends and removals.
    return QQmlListProperty<IPatchBank>(this, &m_banks);
}

// Banks ---------------------------------------------------------------------

IPatchBank* IPatchManager::createBank(bool enabled, bool readOnly, const QString& name,
                                      const QString& description, const QString& filename)
{
    // Names are unique here. A second call for a known name returns that bank as it is: the other
    // arguments are ignored and nothing is loaded or announced.
    if (IPatchBank* existing = bankWithName(name))
        return existing;

    IPatchBank* bank = nullptr;
    if (name == kCloud)
        bank = new IPatchBankCloud(this);
    else if (name == kFavorites)
        bank = new IPatchBankFavorites(this);
    else
        bank = new IPatchBank(this);
    bank->setName(name);
    bank->setDescription(description);
    bank->setEnabled(enabled);
    bank->setReadOnly(readOnly);

    // Connected before load(), so the signal of the first load is handled too. Favourites must not
    // reload themselves: their load() ends by emitting patchesChanged, which would call load()
    // again without end. With the bank as context object, the connection ends when the bank is
    // destroyed.
    connect(bank, &IPatchBank::patchesChanged, bank, [this, bank] {
        updateModel(bank);
        if (bank->name() != kFavorites)
            reloadFavorites();
    });

    if (!filename.isEmpty()) {
        bank->setFilename(filename);
        // With m_loadFavorites off the bank still gets its file name, but the file is not read
        // here or in reloadFavorites.
        if (name != kFavorites || m_loadFavorites)
            bank->load();
    }
    m_banks.append(bank);
    emit banksChanged();
    updateModel(bank);
    return bank;
}

// Lists the bank files of the data folder that are not listed yet. It can run repeatedly, as known
// names are not created again; writableBanksChanged is sent on each run, also when there is no
// folder.
void IPatchManager::refreshBanks()
{
    const QString folder = ISystem::path(QString());
    if (!folder.isEmpty()) {
        const QDir dir(folder);
        // The fixed order decides which files get the room when not all of them fit.
        const QStringList files =
            dir.entryList({kBankFileFilter}, QDir::Files, QDir::Name | QDir::IgnoreCase);
        // Starts from the custom banks already listed, so the limit holds across calls and not
        // just within one scan.
        qint64 listedBytes = customBankBytes();
        int skipped = 0;
        for (const QString& file : files) {
            const QString name = bankBaseName(file);
            if (name.isEmpty() || m_reservedBankNames.contains(name.toLower()))
                continue;
            // Also the case of two files with one base name, such as "Live.a.json" and
            // "Live.b.json": the one that sorts first becomes the bank "Live" and the other is not
            // opened.
            if (IPatchBank* bank = bankWithName(name)) {
                updateModel(bank);
                continue;
            }
            const qint64 bytes = loadedBytes(dir.filePath(file));
            // Goes on after a file that does not fit, since a smaller one may. With a limit of 100
            // bytes and 90 in use, a file of 20 is skipped and a later one of 10 is still listed.
            if (!hasRoomForCustomBank(listedBytes + bytes)) {
                ++skipped;
                continue;
            }
            m_customBanks.insert(createBank(true, false, name, kCustomBankDescription, file));
            listedBytes += bytes;
        }
        if (skipped > 0) {
            qWarning().noquote() << QStringLiteral(
                                        "Not listing %1 bank files of %2: custom banks are listed up to "
                                        "%3 files of %4 bytes together")
                                        .arg(skipped)
                                        .arg(folder)
                                        .arg(IBankFile::kMaxCustomBanks)
                                        .arg(IBankFile::kMaxCustomBankBytes);
        }
    }
    emit writableBanksChanged();
}

// What the given bank may still load: the shared budget less what the other banks hold. The bank
// itself is left out, so a reload is not charged for its own old content.
IPatchManager::LoadRoom IPatchManager::loadRoom(const IPatchBank* bank) const
{
    LoadRoom room{IBankFile::kMaxLoadedValues, IBankFile::kMaxLoadedBytes};
    // Asks for child objects and not m_banks, because createBank loads a bank before appending it.
    // Deleted banks are still children and have to be excluded by hand.
    const auto banks = findChildren<IPatchBank*>(QString(), Qt::FindDirectChildrenOnly);
    for (const IPatchBank* other : banks) {
        if (other == bank || m_deletedBanks.contains(other))
            continue;
        room.values -= other->loadedValues();
        room.bytes -= other->loadedBytes();
    }
    // With a budget of 100 and 120 in use the room is 0, not -20.
    return {qMax<qint64>(room.values, 0), qMax<qint64>(room.bytes, 0)};
}

qint64 IPatchManager::customBankBytes() const
{
    qint64 bytes = 0;
    // Sizes are read from disk on each call, so files that grew or shrank since they were listed
    // count with their present size.
    for (const IPatchBank* bank : m_customBanks)
        bytes += loadedBytes(bank->filePath());
    return bytes;
}

// bytesTogether already includes the bank to be added while the count does not, hence < for one
// and <= for the other: with a limit of 3 banks, 2 listed ones leave room and 3 do not.
bool IPatchManager::hasRoomForCustomBank(qint64 bytesTogether) const
{
    return m_customBanks.size() < IBankFile::kMaxCustomBanks &&
           bytesTogether <= IBankFile::kMaxCustomBankBytes;
}

void IPatchManager::updateModel(IPatchBank* bank)
{
    // Lets callers pass whichever bank changed: a change in a bank that is not shown must not
    // touch the rows.
    if (bank != m_bank.data())
        return;
    m_model->clear();
    if (m_bank)
        m_model->append(m_bank->patches());
    m_filter->invalidate();
    // A reload may put new objects in the place of the old ones. The current patch is then
    // exchanged for the one with its id in the bank; without such a match it stays as it is.
    if (m_patch && m_bank) {
        if (IPatch* same = m_bank->patchWithId(m_patch->id()))
            setPatch(same);
    }
    emit modelChanged();
}

// The current patch is kept, unless the new bank holds another object with the same id, which
// updateModel then selects.
void IPatchManager::setBank(IPatchBank* bank)
{
    if (bank == m_bank.data())
        return;
    m_bank = bank;
    updateModel(bank);
    emit bankChanged(bank);
    emit bankIndexChanged();
}

int IPatchManager::bankIndex() const
{
    // -1 when there is no current bank or it has been taken off the list.
    return m_banks.indexOf(m_bank.data());
}

IPatchBank* IPatchManager::bankWithName(const QString& name) const
{
    for (IPatchBank* bank : m_banks) {
        if (bank->name() == name)
            return bank;
    }
    return nullptr;
}

IPatchBank* IPatchManager::bankAtIndex(int index) const
{
    return index >= 0 && index < m_banks.size() ? m_banks.at(index) : nullptr;
}

QStringList IPatchManager::writableBanks() const
{
    QStringList names;
    for (const IPatchBank* bank : m_banks) {
        if (!bank->readOnly())
            names.append(bank->name());
    }
    // Cloud was created read-only, so the loop above passes it over; it is added by name while
    // sync is on and a user is signed in.
    if (m_cloudSyncEnabled && m_user)
        names.append(kCloud);
    return names;
}

bool IPatchManager::deleteBank(const QString& name)
{
    IPatchBank* bank = bankWithName(name);
    if (!bank)
        return false;
    m_banks.removeOne(bank);
    return true;
}

bool IPatchManager::isStoredReadOnly(const IPatchBank* bank) const
{
    // The cloud stub is read-only as a bank file, yet its patches may change.
    return bank->readOnly() && !qobject_cast<const IPatchBankCloud*>(bank);
}

// Patches -------------------------------------------------------------------

void IPatchManager::setPatch(IPatch* patch)
{
    // The early return also keeps a patch from being connected twice, which would announce each
    // revert twice. Null clears the current patch without a signal.
    if (patch == m_patch.data())
        return;
    if (m_patch)
        disconnect(m_patch.data(), &IPatch::reverted, this, &IPatchManager::reverted);
    m_patch = nullptr;
    if (!patch)
        return;

    m_patch = patch;
    connect(patch, &IPatch::reverted, this, &IPatchManager::reverted);
    emit patchChanged(patch);
    emit patchIndexChanged();
}

void IPatchManager::reverted()
{
    // The object is the same but its values are not, so it is announced again for listeners to
    // read it anew.
    if (m_patch)
        emit patchChanged(m_patch.data());
}

void IPatchManager::setDefaultPatch(IPatch* patch)
{
    // overwrite and remove compare with this pointer and refuse the default patch, whichever bank
    // it is in.
    m_defaultPatch = patch;
    if (IPatchBank* first = m_banks.value(0)) {
        first->insertPatchAt(patch, 0);
        updateModel(first);
    }
    emit defaultPatchChanged();
}

int IPatchManager::patchIndex() const
{
    return indexOfPatch(m_patch.data());
}

// The row in the filtered list, not the position in the bank: a patch the filter hides gives -1,
// just like null.
int IPatchManager::indexOfPatch(IPatch* patch) const
{
    if (!patch)
        return -1;
    for (int row = 0; row < m_filter->rowCount(); ++row) {
        const QVariant data = m_filter->index(row, 0).data(IPatchManagerModel::ModelDataRole);
        if (qvariant_cast<QObject*>(data) == patch)
            return row;
    }
    return -1;
}

IPatch* IPatchManager::patchAtIndex(int index) const
{
    if (index < 0 || index >= m_filter->rowCount())
        return nullptr;
    const QVariant data = m_filter->index(index, 0).data(IPatchManagerModel::ModelDataRole);
    return qobject_cast<IPatch*>(qvariant_cast<QObject*>(data));
}

// Sees only the rows the filter lets through, so a hidden patch or one of another bank is not
// found. To test whether a name is free, ask the bank, as nameTaken does.
IPatch* IPatchManager::patchWithName(const QString& name) const
{
    for (int row = 0; row < m_filter->rowCount(); ++row) {
        IPatch* patch = patchAtIndex(row);
        if (patch && patch->name() == name)
            return patch;
    }
    return nullptr;
}

bool IPatchManager::nameTaken(IPatch* patch, const QString& name) const
{
    // Keeping its own name is no clash: "Lead" saved again as "Lead" gives false, and renaming it
    // "Bass" gives true if the bank already holds a "Bass". A patch without a bank gives false.
    IPatchBank* bank = patch ? patch->bank() : nullptr;
    return bank && name != patch->name() && bank->patchWithName(name);
}

IPatch* IPatchManager::patchWithId(const QString& id) const
{
    // Keeps an empty id from matching a patch that has none.
    if (id.isEmpty())
        return nullptr;
    for (int row = 0; row < m_filter->rowCount(); ++row) {
        IPatch* patch = patchAtIndex(row);
        if (patch && patch->id() == id)
            return patch;
    }
    return nullptr;
}

int IPatchManager::cloudDocumentLimit() const
{
    // 0 stands for nobody signed in, so previous() and next() test m_user before they apply the
    // limit.
    return m_user ? m_user->maxDocs() : 0;
}

void IPatchManager::previous()
{
    const int rows = m_filter->rowCount();
    if (rows == 0)
        return;
    // index is one past the row to select. Of 5 rows, row 2 leads to row 1, while row 0 or a patch
    // not shown (-1) wraps to 5 and so to row 4. In the cloud bank with a limit of 3, that 5 is
    // cut to 3 and row 2 is selected. A limit of 0 asks for row -1, which gives null, and the
    // patch stays.
    int index = indexOfPatch(m_patch.data());
    if (index <= 0)
        index = rows;
    if (m_user && m_bank && m_bank->name() == kCloud && cloudDocumentLimit() < index)
        index = cloudDocumentLimit();
    if (IPatch* patch = patchAtIndex(index - 1))
        setPatch(patch);
}

void IPatchManager::next()
{
    const int rows = m_filter->rowCount();
    if (rows == 0)
        return;
    // A patch not shown gives -1 + 1 = 0, so stepping starts at the first row. Of 5 rows, row 4
    // wraps to 0; in the cloud bank with a limit of 3, row 2 does already.
    int index = indexOfPatch(m_patch.data()) + 1;
    if (index >= rows)
        index = 0;
    else if (m_user && m_bank && m_bank->name() == kCloud && index >= cloudDocumentLimit())
        index = 0;
    if (IPatch* patch = patchAtIndex(index))
        setPatch(patch);
}

void IPatchManager::addPatchToBank(IPatch* patch, const QString& bankName, int index)
{
    IPatchBank* bank = bankWithName(bankName);
    if (!bank) {
        qWarning() << "Error: couldn't find a bank named" << bankName;
        return;
    }
    // -1 leaves the place to the bank's addPatch. No save() is called here.
    if (index == -1) {
        bank->addPatch(patch);
        return;
    }
    const int count = bank->patches().size();
    if (index >= count)
        index = count - 1;
    bank->insertPatchAt(patch, index);
}

void IPatchManager::removePatchFromBank(IPatch* patch, const QString& bankName)
{
    IPatchBank* bank = bankWithName(bankName);
    if (!bank) {
        qWarning() << "Error: couldn't find a bank named" << bankName;
        return;
    }
    bank->removePatch(patch);
}

// The result is not added to a bank here; that is left to the caller.
IPatch* IPatchManager::patchFromFile(const QString& path)
{
    // Only a regular file is read, without blocking, and only within the
    // caps of a bank's preset.
    QByteArray text;
    if (!QFileInfo::exists(path) || !IFile::readRegularFile(path, text, IBankFile::kMaxBankBytes)) {
        qWarning() << "Cannot read the preset file" << path << "(at most" << IBankFile::kMaxBankBytes
                   << "bytes of a regular file)";
        return nullptr;
    }
    QString reason;
    QJsonObject preset;
    // The checks run in this order because the caps are tested on the parsed object. Either step
    // can give the reason that the warning prints.
    if (IBankFile::parseObject(text, IBankFile::kMaxBankBytes, preset, &reason) != IBankFile::Status::Read ||
        !IBankFile::lonePresetWithinCaps(preset, &reason)) {
        qWarning().noquote() << QStringLiteral("Not reading the preset file %1: it %2").arg(path, reason);
        return nullptr;
    }
    return IPatch::fromJson(this, preset, true);
}

// Preset actions ------------------------------------------------------------

bool IPatchManager::create(IPatch* patch, const QString& name, const QString& bankName,
                           const QStringList& tags)
{
    if (!patch)
        return false;
    // Sent before the patch is read below, so a directly connected slot can still change what goes
    // into the copy. It is sent even if the save is then refused.
    emit patchWillSave(patch);

    // A bank never lists two presets of one name; the patch keeps its edits.
    if (const IPatchBank* bank = bankWithName(bankName); bank && bank->patchWithName(name)) {
        qWarning() << "The bank" << bankName << "already holds a preset named" << name;
        return false;
    }

    // The new preset is a separate object, so name, tags and owner are set on it and not on the
    // patch being edited.
    IPatch* copy = IPatch::fromJson(this, patch->toJsonObject(), false);
    copy->adoptAttachments(*patch);
    copy->setName(name);
    copy->setTags(tags);
    if (bankName == kCloud)
        copy->setOwner(m_user ? m_user->id() : QString());

    bool written = false;
    if (IPatchBank* bank = bankWithName(bankName)) {
        // Added before save(), which writes the bank's list and would otherwise leave the new
        // preset out.
        bank->addPatch(copy);
        written = bank->save();
        if (!written) {
            // Nothing changes: the copy leaves the bank again, and the bank,
            // the current patch and its edits stay as they were.
            qWarning() << "The preset" << name << "was not written to the bank" << bankName;
            bank->removePatch(copy);
            delete copy;
            return false;
        }
        // The bank becomes current before the copy does, so the rows already list the copy when
        // patchChanged is sent and patchIndex can find it.
        if (bank != m_bank.data()) {
            m_bank = bank;
            updateModel(bank);
            emit bankChanged(bank);
            emit bankIndexChanged();
        }
        setPatch(copy);
    } else {
        qWarning() << "Error: couldn't find a bank named" << bankName;
        delete copy;
    }

    patch->revert(false);
    return written;
}

bool IPatchManager::overwrite(IPatch* patch, const QString& name, const QStringList& tags)
{
    if (!patch)
        return false;
    emit patchWillSave(patch);

    IPatchBank* bank = patch->bank();
    if (!bank) {
        qWarning("Can't overwite a patch without bank.");
        return false;
    }
    // The default patch is tested on its own because it is protected in a writable bank too.
    if (patch == m_defaultPatch.data() || isStoredReadOnly(bank)) {
        qWarning() << "The preset" << patch->name() << "is read-only and cannot be overwritten";
        return false;
    }
    // The patch can still point to a bank that has dropped it, for example after a reload. Saving
    // that bank would write a file without these edits.
    if (!bank->contains(patch)) {
        qWarning() << "The preset" << patch->name() << "is no longer listed in the bank" << bank->name();
        return false;
    }
    if (nameTaken(patch, name)) {
        qWarning() << "The preset" << patch->name() << "cannot be renamed" << name << ": the bank"
                   << bank->name() << "already holds a preset of that name";
        return false;
    }

    // What a failed write puts back: the patch keeps its edits and its
    // modified mark, and the bank goes on writing its last saved state.
    const QString oldName = patch->name();
    const QString oldAppVersion = patch->appVersion();
    const QStringList oldTags = patch->tags();
    const QJsonObject oldSavedState = patch->lastSavedState();
    const bool wasModified = patch->modified();

    patch->setName(name);
    patch->setAppVersion(QCoreApplication::applicationVersion());
    patch->setTags(tags);
    // The bank writes the last saved state of its patches, so the new values must become that
    // state first; in the other order the file would get the old ones.
    patch->save(true);
    if (!bank->save()) {
        qWarning() << "The preset" << name << "was not written to the bank" << bank->name();
        patch->setName(oldName);
        patch->setAppVersion(oldAppVersion);
        patch->setTags(oldTags);
        patch->setLastSavedState(oldSavedState);
        // Comes last, so the mark ends as it was whatever the setters above did to it.
        patch->setModified(wasModified);
        return false;
    }
    // Same object, new name and tags: listeners are told to read it again.
    emit patchChanged(patch);
    return true;
}

bool IPatchManager::remove(IPatch* patch)
{
    if (!patch) {
        qWarning("Cannot remove inexistent patch");
        return false;
    }
    IPatchBank* bank = patch->bank();
    if (!bank) {
        qWarning("Patch has not bank");
        return false;
    }
    if (patch == m_defaultPatch.data() || isStoredReadOnly(bank)) {
        qWarning() << "The preset" << patch->name() << "is read-only and cannot be removed";
        return false;
    }

    // This bank has no file in the data folder, so there is no save() and nothing to roll back.
    // The favourite is dropped while the patch is still in its bank.
    if (bank->name() == kCloud) {
        if (isFavorite(patch))
            removeFromFavorites(patch);
        bank->removePatch(patch);
        return true;
    }
    // The bank file is written without the preset first; when that fails the
    // preset goes back to its place and its stored files stay.
    const int index = bank->patches().indexOf(patch);
    bank->takePatch(patch);
    if (!bank->save()) {
        qWarning() << "The bank" << bank->name() << "was not written after removing" << patch->name()
                   << "; the preset stays";
        bank->insertPatchAt(patch, index);
        return false;
    }
    bank->removeStoredResources(patch);
    // Done after the write has succeeded, so a preset that stays also stays a favourite.
    if (isFavorite(patch))
        removeFromFavorites(patch);
    return true;
}

// Cloud and favourites ------------------------------------------------------

bool IPatchManager::cloudSyncEnabled() const
{
    // The stored switch counts only while a user is signed in and keeps its value through a
    // sign-out. The result therefore changes with the user too, which is why userChanged sends
    // cloudSyncEnabledChanged.
    return m_cloudSyncEnabled && m_user;
}

void IPatchManager::setCloudSyncEnabled(bool enabled)
{
    m_cloudSyncEnabled = enabled;
    emit cloudSyncEnabledChanged();
}

void IPatchManager::userChanged(IUser* user)
{
    auto* cloud = qobject_cast<IPatchBankCloud*>(bankWithName(kCloud));
    if (user) {
        m_user = user;
        if (cloud) {
            cloud->setEnabled(true);
            // The user is set before load(), so the bank loads with the new user and not the
            // previous one.
            cloud->setUser(user);
            cloud->load();
        }
    } else {
        m_user = nullptr;
        if (cloud) {
            // Has to happen before clear(), after which the bank would no longer contain the patch
            // and the test would fail.
            if (m_patch && cloud->contains(m_patch.data()))
                setPatch(m_defaultPatch.data());
            cloud->setEnabled(false);
            cloud->setUser(nullptr);
            cloud->clear();
        }
    }
    if (cloud)
        updateModel(cloud);
    emit writableBanksChanged();
    emit cloudSyncEnabledChanged();
}

IPatchBank* IPatchManager::favorites() const
{
    return bankWithName(kFavorites);
}

bool IPatchManager::isFavorite(IPatch* patch) const
{
    const IPatchBank* bank = favorites();
    return bank && patch && bank->contains(patch);
}

void IPatchManager::addToFavorites(IPatch* patch)
{
    // Adding or removing in this bank writes no file by itself, so the change is saved right away
    // here and in removeFromFavorites.
    IPatchBank* bank = favorites();
    if (!bank || !patch || bank->contains(patch))
        return;
    bank->addPatch(patch);
    bank->save();
}

void IPatchManager::removeFromFavorites(IPatch* patch)
{
    IPatchBank* bank = favorites();
    if (!bank || !patch || !bank->contains(patch))
        return;
    bank->removePatch(patch);
    bank->save();
}

void IPatchManager::reloadFavorites()
{
    if (!m_loadFavorites)
        return;
    // Null while the constructor loads Factory and Local, as the favourites bank is listed last;
    // their signals then do nothing here.
    if (IPatchBank* bank = favorites())
        bank->load();
}

// Undo ----------------------------------------------------------------------

void IPatchManager::pushUndoAction(const QVariantList& args, const QJsonObject& oldModel,
                                   const QJsonObject& newModel)
{
    // The parts become children of one command, so a single undo takes them all back, in reverse
    // order. The stack owns the step once pushed, and the step owns its children.
    auto* step = new QUndoCommand();
    if (!oldModel.isEmpty() && !newModel.isEmpty() && m_patch)
        new IPatchCommandModel(m_patch.data(), oldModel, newModel, step);

    IAudioKernel* kernel = m_kernel.data();
    for (const QVariant& element : args) {
        const QVariantList values = undoArgument(element);
        // [7, 0.2, 0.8] makes a step that sets parameter 7 to 0.2 on undo and 0.8 on redo. Shorter
        // lists are skipped, and values past the third are ignored.
        if (values.size() < 3)
            continue;
        new IPatchCommandParameter(kernel, values.at(0).toInt(), values.at(1).toFloat(),
                                   values.at(2).toFloat(), step);
    }
    // push() calls redo() at once, so the new values are sent again even though the change has
    // already been made; it also discards steps that were undone before.
    m_undoStack.push(step);
}

void IPatchManager::undo()
{
    m_undoStack.undo();
    // Sent also when there was nothing to undo, as QUndoStack::undo() then simply returns;
    // doneRedo works the same way.
    emit doneUndo();
}

void IPatchManager::redo()
{
    m_undoStack.redo();
    emit doneRedo();
}

// Bank archives -------------------------------------------------------------

bool IPatchManager::exportBank(IPatchBank* bank, const QString& path)
{
    if (!bank || bank->readOnly() || path.isEmpty())
        return false;
    // Must live until compressFolder has returned, because the folder is removed with this object.
    const std::unique_ptr<QTemporaryDir> scratch = scratchFolder();
    if (!scratch)
        return false;
    const QString work = scratch->path();
    if (!collectBank(bank, work))
        return false;
    ISystemDirZip zip;
    return zip.compressFolder(work, path + QLatin1Char('/') + archiveName(bank));
}

QString IPatchManager::exportBank(IPatchBank* bank)
{
    if (!bank || bank->readOnly())
        return {};
    // Never "<temp>/<bank>.zbe" itself: anyone may have put a link there
    // for the archive's write to follow.
    std::unique_ptr<QTemporaryDir> folder = scratchFolder();
    if (!folder || !exportBank(bank, folder->path()))
        return {};
    // Keeps the folder alive after the call, since the returned path lies inside it. The next
    // successful export replaces it and removes this archive, so the caller has to use the file
    // before then; a failed one leaves it in place.
    m_exportFolder = std::move(folder);
    return m_exportFolder->path() + QLatin1Char('/') + archiveName(bank);
}

bool IPatchManager::isImportName(const QString& name) const
{
    // The name becomes a file name in the data folder, so separators are refused to keep it from
    // pointing into another one, and a leading dot because it would leave the base name empty.
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')) || name.contains(QLatin1Char('/')) ||
        name.contains(QLatin1Char('\\')) || name.contains(QChar(0)))
        return false;
    // The bank is named after the file's base name, so that is what must be free.
    const QString bankName = bankBaseName(name);
    if (m_reservedBankNames.contains(bankName.toLower()))
        return false;
    // Looks at child objects and not m_banks, so a bank that deleteBank(name) only took off the
    // list still holds its name. "Live.Set" is refused while a bank "Live" exists.
    const auto existing = findChildren<IPatchBank*>(QString(), Qt::FindDirectChildrenOnly);
    for (const IPatchBank* bank : existing) {
        // A deleted bank is no longer one: its name is free again.
        if (bank->name() == bankName && !m_deletedBanks.contains(bank))
            return false;
    }
    return true;
}

bool IPatchManager::writesBackWithinCaps(const QJsonArray& array, QString* reason)
{
    // As the bank will write it once installed: each element as a patch.
    QJsonArray written;
    for (const QJsonValue& element : array) {
        // Freed at the end of each round, so no trial patch stays behind.
        const std::unique_ptr<IPatch> patch(IPatch::fromJson(this, element.toObject(), true));
        written.append(patch->toJsonObject());
    }
    // Measured on the patches' own output, which may be longer than the text that was read.
    // Without this test a bank could import well and then exceed the cap at its first save.
    const qint64 bytes = IBankFile::textSize(written);
    if (bytes <= IBankFile::kMaxBankBytes)
        return true;
    if (reason) {
        *reason =
            QStringLiteral("its bank, as it would be saved, holds %1 bytes, more than the %2 a bank file "
                           "may hold")
                .arg(bytes)
                .arg(IBankFile::kMaxBankBytes);
    }
    return false;
}

bool IPatchManager::importBank(const QString& file, const QString& name)
{
    // The checks come before the first copy into the data folder, so a refused archive leaves no
    // bank or stored file there; at most the Resources folder has been created.
    if (!QFileInfo(file).isFile())
        return false;
    if (!isImportName(name)) {
        qWarning() << "Cannot import a bank under the name" << name;
        return false;
    }
    const QString target = ISystem::path(name + QStringLiteral(".json"));
    // Also catches a file that exists without a listed bank, such as one refreshBanks skipped for
    // lack of room.
    if (target.isEmpty() || QFileInfo::exists(target)) {
        qWarning() << "Cannot import a bank under the name" << name << ": the file is taken";
        return false;
    }

    const std::unique_ptr<QTemporaryDir> scratch = scratchFolder();
    if (!scratch)
        return false;
    const QString work = scratch->path();
    ISystemDirZip zip;
    if (!zip.decompressFolder(file, work))
        return false;

    const QString resources = ISystem::path(kResourcesFolder);
    if (resources.isEmpty() || !QDir().mkpath(resources))
        return false;

    const QDir unpacked(work);
    // Links in the archive are not followed. If it holds several bank files, the first by name is
    // used and the others are ignored.
    const QStringList bankFiles =
        unpacked.entryList({kBankFileFilter}, QDir::Files | QDir::NoSymLinks, QDir::Name | QDir::IgnoreCase);
    if (bankFiles.isEmpty()) {
        qWarning() << "The archive" << file << "holds no bank file";
        return false;
    }
    // The limits of a bank file in the data folder, and presets in it: a
    // bank without any is no bank to install.
    const QString bankFile = unpacked.filePath(bankFiles.first());
    const IBankFile::Content content = IBankFile::read(bankFile);
    if (content.status == IBankFile::Status::OverLimit) {
        qWarning() << "Cannot import the archive" << file << ": its bank is over the limits of a bank file";
        return false;
    }
    if (content.status != IBankFile::Status::Read || !IBankFile::holdsPresets(content.array)) {
        qWarning() << "The archive" << file << "holds no readable bank";
        return false;
    }
    QString reason;
    if (!IBankFile::presetsWithinCaps(content.array, &reason) ||
        !writesBackWithinCaps(content.array, &reason)) {
        qWarning().noquote() << QStringLiteral("Cannot import the archive %1: %2").arg(file, reason);
        return false;
    }
    // Null means that no bank is left out: the import adds to everything now loaded and replaces
    // nothing.
    const LoadRoom room = loadRoom(nullptr);
    if (content.values > room.values || content.bytes > room.bytes) {
        qWarning().noquote() << QStringLiteral(
                                    "Cannot import the archive %1: its bank holds %2 values and %3 "
                                    "bytes, and the data files together have room for %4 values "
                                    "and %5 bytes more")
                                    .arg(file)
                                    .arg(content.values)
                                    .arg(content.bytes)
                                    .arg(room.values)
                                    .arg(room.bytes);
        return false;
    }
    // The same test as in refreshBanks, made before the copy so that no file is installed that
    // could not be listed.
    if (!hasRoomForCustomBank(customBankBytes() + loadedBytes(bankFile))) {
        qWarning() << "Cannot import a bank: custom banks are listed up to" << IBankFile::kMaxCustomBanks
                   << "files of" << IBankFile::kMaxCustomBankBytes << "bytes together";
        return false;
    }
    if (!IFile::copyRegularFile(bankFile, target, IBankFile::kMaxBankBytes)) {
        qWarning() << "Cannot install the bank file" << target;
        return false;
    }

    const QDir storedFiles(unpacked.filePath(kResourcesFolder));
    // Empty if the archive has no Resources folder, so the loop does nothing. A stored file
    // already present under the same UUID is kept, as the copy does not overwrite.
    const QStringList stored =
        storedFiles.entryList(QDir::Files | QDir::NoSymLinks, QDir::Name | QDir::IgnoreCase);
    for (const QString& uuid : stored) {
        // Only plain UUID names are ever read as stored resources.
        if (ISystem::isUuid(uuid))
            IFile::copyRegularFile(storedFiles.filePath(uuid), resources + QLatin1Char('/') + uuid);
    }

    // Listed first: other files refreshBanks finds must not take its room.
    const QString fileName = QFileInfo(target).fileName();
    // Imported as "Live.Set", the file is "Live.Set.json" and the bank is "Live", the same name
    // refreshBanks derives from the file, so it finds the bank and does not create a second one.
    m_customBanks.insert(createBank(true, false, bankBaseName(fileName), kCustomBankDescription, fileName));
    refreshBanks();
    return true;
}

void IPatchManager::deleteBank(IPatchBank* bank)
{
    if (!bank || bank->readOnly())
        return;
    const QString file = ISystem::path(bank->filename());
    // A bank without a file on disk is left untouched, patches included.
    if (bank->filename().isEmpty() || file.isEmpty() || !QFileInfo::exists(file))
        return;

    // A separate list, because removePatch changes the bank's own while the loop runs.
    const QList<IPatch*> patches = bank->patches();
    for (IPatch* patch : patches)
        bank->removePatch(patch);
    if (!QFile::remove(file))
        qWarning() << "Cannot remove the bank file" << file;

    m_banks.removeOne(bank);
    // The bank object is not destroyed here and remains a child of the manager. This set tells
    // loadRoom and isImportName to pass over it, which frees its share of the budget and its name.
    m_deletedBanks.insert(bank);
    m_customBanks.remove(bank);
    emit banksChanged();
}
