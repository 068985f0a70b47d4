#pragma once

#include <string>

// A bundle on disk: a folder with Contents/Info.txt, its loadable module
// under Contents/ and its resources in Contents/Resources/.
//
//     Identifier=com.corvessa.zelm.aax
//     Name=ZELM
//     Executable=x86_64-linux/ZELM.so   (relative to Contents/)
//
// Bundles are found by path or, among the modules loaded in the process, by
// identifier. A loaded bundle is never unloaded.
//
// Threads: any; load() is serialised by the dynamic loader.
class NativeBundle
{
public:
    static constexpr const char* kInfoFile = "Contents/Info.txt";

    NativeBundle() = default;

    // Invalid when the folder has no readable Info file with an identifier
    // and an executable inside the bundle.
    static NativeBundle withPath(const std::string& path);
    // The bundle whose module is loaded in this process and whose Info file
    // names this identifier; invalid when there is none.
    static NativeBundle withIdentifier(const std::string& identifier);

    bool isValid() const { return !m_path.empty(); }
    const std::string& bundlePath() const { return m_path; }
    const std::string& identifier() const { return m_identifier; }
    const std::string& name() const { return m_name; }
    std::string executablePath() const;
    std::string resourcePath() const;
    std::string pathForResource(const std::string& name) const;

    // Whether the executable exists and is a shared object for this
    // process's machine, without loading it. error gets the reason.
    bool preflight(std::string* error = nullptr) const;
    // Loads the executable (once). error gets the loader's message.
    bool load(std::string* error = nullptr);
    bool isLoaded() const { return m_handle != nullptr; }
    // A symbol of the loaded executable; null before load().
    void* symbol(const char* name) const;

private:
    std::string m_path;
    std::string m_identifier;
    std::string m_name;
    std::string m_executable;
    void* m_handle = nullptr;
};
