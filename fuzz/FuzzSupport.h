#pragma once

// What every fuzz target shares: a private sandbox that stands in for the
// user's home (data folder, settings, temporary location, working directory),
// canary files around the data folder that no input may change, and a check
// that stops the run with a message when a property does not hold.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace fuzz {

// Call first in LLVMFuzzerInitialize. The sandbox becomes the working
// directory, so the file and folder arguments of the command line are made
// absolute first, and crash files go to the directory the run started in
// unless -artifact_prefix says otherwise.
void initialize(int* argc, char*** argv);

// The Qt application object with the product's organisation and application
// names (which name the data folder and the settings file), made once.
void makeApplication();

// Stops the run: libFuzzer saves the input as a crash and prints it.
[[noreturn]] void fail(const char* what, const QString& detail = QString());

// Where everything lives. Made once per process, before the Qt application
// object, under $TMPDIR:
//
//   home/                      HOME; Documents/Corvessa/ZELM is the data folder
//   home/.config, .cache, …    settings and Qt's caches (not watched)
//   tmp/                       TMPDIR; new entries (scratch folders) are allowed
//   tmp/keep/                  canary inside the temporary location
//   cwd/                       the working directory, with a canary
//   outside/secret.txt         a readable file outside the data folder
//   in/                        where a target puts the input file it imports
//
// Every other entry is watched: checkOutside() fails the run when one was
// created, removed or changed since the sandbox was made.
class Sandbox
{
public:
    static Sandbox& get();

    QString root() const { return m_root; }
    QString dataFolder() const { return m_dataFolder; }
    QString configFolder() const { return m_configFolder; }
    QString tmpFolder() const { return m_tmpFolder; }
    QString inFolder() const { return m_inFolder; }
    QString outsideFile() const { return m_root + QStringLiteral("/outside/secret.txt"); }

    // Takes the picture of the watched entries that checkOutside compares
    // against; call once the product's objects are made.
    void snapshot();
    void checkOutside() const;

    // Empties the data folder and removes the scratch entries of the temporary
    // location, so that every input starts from the same files.
    void resetDataFolder() const;
    void removeScratch() const;

    // Writes bytes to path (inside the sandbox), creating folders as needed.
    static void writeFile(const QString& path, const uint8_t* data, size_t size);
    static void writeFile(const QString& path, const QByteArray& bytes);
    static QByteArray readFile(const QString& path);
    // Number of files below folder (0 when it does not exist).
    static int fileCount(const QString& folder);

    // What checkOutside compares: the watched entries with size, time and mode.
    struct Picture;

private:
    Sandbox();
    Picture* m_picture = nullptr;
    QString m_root;
    QString m_dataFolder;
    QString m_configFolder;
    QString m_tmpFolder;
    QString m_inFolder;
};

} // namespace fuzz

#define FUZZ_CHECK(condition, detail)                                                                        \
    do {                                                                                                     \
        if (!(condition))                                                                                    \
            ::fuzz::fail(#condition, detail);                                                                \
    } while (false)
