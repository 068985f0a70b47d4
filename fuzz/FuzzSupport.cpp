/*
 * Builds a throwaway folder tree for a fuzzing process and detects changes in the parts of it that
 * must stay as they are. initialize fixes the command line and then creates the sandbox, whose
 * constructor makes the folders and canaries, redirects the environment and changes the working
 * directory. After that, snapshot records the watched entries, checkOutside compares a fresh
 * record with it, and the two cleaning methods clear what an input left behind. Failed checks end
 * in fail, which does not return.
 */
#include "FuzzSupport.h"

#include <QCoreApplication>
#include <QStringList>
#include <QtGlobal>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace fuzz {

namespace {

std::string local(const QString& path)
{
    return path.toStdString();
}

void makeFolder(const QString& path)
{
    // Makes missing parents too and accepts a folder that already exists; other failures throw.
    fs::create_directories(local(path));
}

// Kept apart from the sandbox object, which is gone when this runs at exit.
std::string g_root;

void removeRoot(void)
{
    const char* keep = std::getenv("ZELM_FUZZ_KEEP_SANDBOX");
    // An empty value counts as unset, while any other value, even 0, keeps the folder.
    if (!g_root.empty() && (!keep || !*keep)) {
        // With an error code, a failed removal does not throw while the process exits.
        std::error_code ignored;
        fs::remove_all(g_root, ignored);
    }
}

} // namespace

void initialize(int* argc, char*** argv)
{
    const std::string start = fs::current_path().string();
    // An empty path stays empty, so a flag without a value does not turn into the start folder.
    auto absolute = [&](const std::string& path) {
        return path.empty() || path.front() == '/' ? path : start + "/" + path;
    };
    // Static because the caller goes on using the pointers in argv after the return. A second call
    // would append to the arguments of the first.
    static std::vector<std::string> storage;
    static std::vector<char*> arguments;
    bool artifactPrefix = false;
    for (int i = 0; i < *argc; ++i) {
        std::string argument = (*argv)[i];
        // Started in /work, corpus becomes /work/corpus and -dict=a.dict becomes
        // -dict=/work/a.dict, while -runs=10 and the program name pass through unchanged.
        if (i > 0 && !argument.empty() && argument.front() != '-') {
            argument = absolute(argument);
        } else {
            for (const std::string flag : {"-dict=", "-artifact_prefix=", "-exact_artifact_path="}) {
                if (argument.rfind(flag, 0) == 0)
                    argument = flag + absolute(argument.substr(flag.size()));
            }
            artifactPrefix = artifactPrefix || argument.rfind("-artifact_prefix=", 0) == 0;
        }
        storage.push_back(argument);
    }
    // libFuzzer puts this prefix directly before the file name, so the closing slash is what makes
    // it a folder.
    if (!artifactPrefix)
        storage.push_back("-artifact_prefix=" + start + "/");
    // Pointers are taken only once storage is complete, because a later push_back could move the
    // strings and leave them dangling.
    for (std::string& argument : storage)
        arguments.push_back(argument.data());
    // The closing null follows the convention for argv and is not counted in argc.
    arguments.push_back(nullptr);
    *argc = int(storage.size());
    *argv = arguments.data();
    Sandbox::get();
}

void makeApplication()
{
    // QCoreApplication keeps referring to argc and argv for as long as it lives, so they must not
    // be locals on the stack.
    static int argc = 1;
    static char name[] = "zelm-fuzz";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance())
        return;
    QCoreApplication::setOrganizationName(QStringLiteral("Corvessa"));
    QCoreApplication::setApplicationName(QStringLiteral("ZELM"));
    QCoreApplication::setApplicationVersion(QStringLiteral("2.0.3"));
    new QCoreApplication(argc, argv);
}

void fail(const char* what, const QString& detail)
{
    std::fprintf(stderr, "\n==== fuzz check failed: %s\n%s\n", what, qUtf8Printable(detail));
    std::fflush(stderr);
    // Abort skips the exit handlers, so removeRoot does not run and the sandbox stays on disk
    // after a failure.
    std::abort();
}

// Maps each watched path to its recorded state, so two pictures can be compared as whole maps.
struct Sandbox::Picture
{
    struct Entry
    {
        std::uintmax_t size = 0;
        std::int64_t modified = 0;
        unsigned mode = 0;
        bool operator==(const Entry& other) const
        {
            return size == other.size && modified == other.modified && mode == other.mode;
        }
    };
    std::map<std::string, Entry> entries;
};

namespace {

// The watched entries: the whole sandbox except the places the product may
// write (data folder, settings and caches under home, the runtime folder, the
// input folder and any new scratch entry of the temporary location).
void takePicture(const std::string& root, std::map<std::string, Sandbox::Picture::Entry>& entries)
{
    const std::string home = root + "/home";
    const std::string skipped[] = {
        home + "/Documents/Corvessa/ZELM",
        home + "/.config",
        home + "/.cache",
        home + "/.local",
        root + "/run",
        root + "/in",
    };
    const std::string tmp = root + "/tmp";
    std::error_code error;
    fs::recursive_directory_iterator it(root, fs::directory_options::none, error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        const std::string path = it->path().string();
        bool skip = false;
        for (const std::string& s : skipped)
            skip = skip || path == s;
        // In the temporary location only the canary folder is watched.
        if (it->path().parent_path().string() == tmp && it->path().filename() != "keep")
            skip = true;
        // Stopping the descent matters as much as skipping the folder: its children have other
        // paths, match nothing in the list and would be recorded.
        if (skip) {
            it.disable_recursion_pending();
            continue;
        }
        // lstat describes a link itself, so a change to the target is not reported under the
        // link's path.
        struct stat info = {};
        if (::lstat(path.c_str(), &info) != 0)
            continue;
        Sandbox::Picture::Entry entry;
        // Sizes of folders and links are recorded as 0; only the size of a regular file counts.
        entry.size = S_ISREG(info.st_mode) ? std::uintmax_t(info.st_size) : 0;
        // A folder's time follows its entries, which are compared one by one.
        if (!S_ISDIR(info.st_mode))
            entry.modified = std::int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
        // The mode includes the file type as well as the permissions, so a file replaced by a link
        // shows up as changed.
        entry.mode = info.st_mode;
        entries[path] = entry;
        if (S_ISLNK(info.st_mode))
            it.disable_recursion_pending();
    }
}

} // namespace

Sandbox& Sandbox::get()
{
    // Built on the first call, which therefore also changes the environment and the working
    // directory of the process.
    static Sandbox sandbox;
    return sandbox;
}

Sandbox::Sandbox()
{
    // Read before TMPDIR is redirected further down, so the sandbox itself lands in the caller's
    // temporary location.
    QByteArray base = qgetenv("TMPDIR");
    if (base.isEmpty())
        base = "/tmp";
    // mkdtemp replaces the six X characters in place, so the buffer must be writable and
    // afterwards holds the real folder name.
    QByteArray pattern = base + "/zelm-fuzz-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        fail("mkdtemp", QString::fromLocal8Bit(pattern));
    m_root = QString::fromLocal8Bit(pattern);

    const QString home = m_root + QStringLiteral("/home");
    m_dataFolder = home + QStringLiteral("/Documents/Corvessa/ZELM");
    m_configFolder = home + QStringLiteral("/.config");
    m_tmpFolder = m_root + QStringLiteral("/tmp");
    m_inFolder = m_root + QStringLiteral("/in");
    for (const QString& folder :
         {m_dataFolder, m_configFolder, home + QStringLiteral("/.cache"),
          home + QStringLiteral("/.local/share"), m_tmpFolder + QStringLiteral("/keep"),
          m_root + QStringLiteral("/cwd"), m_root + QStringLiteral("/outside"),
          m_root + QStringLiteral("/run"), m_inFolder})
        makeFolder(folder);
    ::chmod((m_root + QStringLiteral("/run")).toLocal8Bit().constData(), 0700);

    // Canaries next to the data folder and in every place a path could reach.
    writeFile(outsideFile(), QByteArray("a file outside the data folder\n"));
    writeFile(m_root + QStringLiteral("/cwd/canary.txt"), QByteArray("cwd\n"));
    writeFile(home + QStringLiteral("/canary.txt"), QByteArray("home\n"));
    writeFile(home + QStringLiteral("/Documents/canary.txt"), QByteArray("documents\n"));
    writeFile(home + QStringLiteral("/Documents/Corvessa/canary.txt"), QByteArray("organisation\n"));
    writeFile(m_tmpFolder + QStringLiteral("/keep/canary.txt"), QByteArray("temporary\n"));

    qputenv("HOME", home.toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", m_configFolder.toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (home + QStringLiteral("/.cache")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home + QStringLiteral("/.local/share")).toLocal8Bit());
    // Qt expects the runtime folder to be open to its owner alone, hence the 0700 mode set above.
    qputenv("XDG_RUNTIME_DIR", (m_root + QStringLiteral("/run")).toLocal8Bit());
    qputenv("TMPDIR", m_tmpFolder.toLocal8Bit());
    // An inherited value could name a documents folder outside the sandbox.
    qunsetenv("XDG_DOCUMENTS_DIR");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The product logs every refused input; thousands of runs a second would
    // drown the fuzzer's own output.
    if (qEnvironmentVariableIsEmpty("ZELM_FUZZ_VERBOSE"))
        qputenv("QT_LOGGING_RULES", "*.debug=false;*.info=false;*.warning=false");
    // From here on, a file written under a relative name lands in cwd, which is watched.
    if (::chdir((m_root + QStringLiteral("/cwd")).toLocal8Bit().constData()) != 0)
        fail("chdir", m_root);
    g_root = local(m_root);
    // Exit handlers run in reverse order. This one is registered before the constructor ends, so
    // the static sandbox is destroyed first and the folder is removed after it.
    std::atexit(removeRoot);
}

void Sandbox::snapshot()
{
    // Deleting null is harmless on the first call; a later call replaces the earlier picture.
    delete m_picture;
    m_picture = new Picture;
    takePicture(local(m_root), m_picture->entries);
}

void Sandbox::checkOutside() const
{
    // Without a picture there is nothing to compare with, so a missing snapshot fails instead of
    // passing unnoticed.
    if (!m_picture)
        fail("checkOutside before snapshot");
    Picture now;
    takePicture(local(m_root), now.entries);
    // The comparison of the maps decides; the loops below only describe the difference. If
    // secret.txt were emptied, its size would go from 31 to 0 and it would be listed as changed.
    if (now.entries == m_picture->entries)
        return;
    QString changes;
    for (const auto& [path, entry] : now.entries) {
        const auto before = m_picture->entries.find(path);
        if (before == m_picture->entries.end())
            changes += QStringLiteral("created: %1\n").arg(QString::fromStdString(path));
        else if (!(before->second == entry))
            changes += QStringLiteral("changed: %1\n").arg(QString::fromStdString(path));
    }
    // Entries that have vanished are missing from the new picture, so only a walk over the old one
    // finds them.
    for (const auto& [path, entry] : m_picture->entries) {
        if (!now.entries.count(path))
            changes += QStringLiteral("removed: %1\n").arg(QString::fromStdString(path));
    }
    fail("nothing outside the data folder changes", changes);
}

void Sandbox::resetDataFolder() const
{
    std::error_code ignored;
    // The folder itself stays. If it cannot be opened, the loop has nothing to visit.
    for (const auto& entry : fs::directory_iterator(local(m_dataFolder), ignored))
        fs::remove_all(entry.path(), ignored);
}

void Sandbox::removeScratch() const
{
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(local(m_tmpFolder), ignored)) {
        // The keep folder is part of the picture, so removing it would make the next checkOutside
        // fail.
        if (entry.path().filename() != "keep")
            fs::remove_all(entry.path(), ignored);
    }
}

void Sandbox::writeFile(const QString& path, const uint8_t* data, size_t size)
{
    fs::create_directories(fs::path(local(path)).parent_path());
    std::ofstream out(local(path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    // A stream that failed to open stays failed through the write, so this test covers both cases.
    if (!out)
        fail("cannot write the input file", path);
}

void Sandbox::writeFile(const QString& path, const QByteArray& bytes)
{
    writeFile(path, reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
}

QByteArray Sandbox::readFile(const QString& path)
{
    std::ifstream in(local(path), std::ios::binary);
    // A file that cannot be opened and an empty file both give an empty array.
    if (!in)
        return {};
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return QByteArray(bytes.data(), int(bytes.size()));
}

int Sandbox::fileCount(const QString& folder)
{
    int count = 0;
    std::error_code error;
    fs::recursive_directory_iterator it(local(folder), error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        // is_directory follows links, so a link to a folder is not counted, while a link to a file
        // is.
        if (!it->is_directory())
            ++count;
    }
    return count;
}

} // namespace fuzz
