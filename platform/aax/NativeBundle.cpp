/*
 * Finds a bundle folder by its path or among the modules already loaded, reads its info file and
 * opens the ELF shared object inside it. withPath fills in the bundle only after its checks have
 * passed, and withIdentifier builds on it and also tries to take a handle. preflight reads just
 * the start of the executable and loads nothing; load does not call it, so a caller who wants its
 * clearer messages runs it first. symbol finds nothing until there is a handle.
 */
#include "NativeBundle.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

namespace {

#if defined(__x86_64__)
constexpr uint16_t kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr uint16_t kMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr uint16_t kMachine = EM_386;
#elif defined(__arm__)
constexpr uint16_t kMachine = EM_ARM;
#else
#error "add this machine's ELF code"
#endif
constexpr unsigned char kClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr bool kLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// Text of blanks only becomes empty. Dropping \r lets info files with Windows line ends read the
// same.
std::string trim(const std::string& text)
{
    const auto begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos)
        return {};
    const auto end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

// "/a/b" gives "/a", "/a" gives "/", and a name without a slash gives an empty string.
std::string parentOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return {};
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string lastComponent(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A path inside the bundle: relative, and never stepping out of it.
bool staysInside(const std::string& relative)
{
    if (relative.empty() || relative.front() == '/')
        return false;
    size_t start = 0;
    // Checks one component at a time. In "a/.." the first is "a", then start is 2 and ".." is
    // refused; a name such as "..b" passes, being longer than two characters.
    while (start <= relative.size()) {
        const size_t end = std::min(relative.find('/', start), relative.size());
        if (relative.compare(start, end - start, "..") == 0 && end - start == 2)
            return false;
        start = end + 1;
    }
    return true;
}

// realpath resolves symbolic links and fails for a path that does not exist; the empty result then
// makes both lookups below pass over it.
std::string absolute(const std::string& path)
{
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

} // namespace

NativeBundle NativeBundle::withPath(const std::string& path)
{
    NativeBundle bundle;
    const std::string root = absolute(path);
    if (root.empty())
        return bundle;
    std::ifstream info(root + "/" + kInfoFile);
    if (!info)
        return bundle;
    std::string line;
    std::string identifier, name, executable;
    while (std::getline(info, line)) {
        line = trim(line);
        if (line.empty() || line.front() == '#')
            continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        // Split at the first equals sign, so a value may contain more of them: "Name = A=B" gives
        // "A=B". When a key is repeated, the last line wins.
        const std::string key = trim(line.substr(0, equals));
        const std::string value = trim(line.substr(equals + 1));
        if (key == "Identifier")
            identifier = value;
        else if (key == "Name")
            name = value;
        else if (key == "Executable")
            executable = value;
    }
    // Identifier and Executable are required, an empty Executable being refused by staysInside; a
    // missing Name falls back to the folder's name.
    if (identifier.empty() || !staysInside(executable))
        return bundle;
    bundle.m_path = root;
    bundle.m_identifier = identifier;
    bundle.m_name = name.empty() ? lastComponent(root) : name;
    bundle.m_executable = executable;
    return bundle;
}

NativeBundle NativeBundle::withIdentifier(const std::string& identifier)
{
    // Every loaded module that sits at <bundle>/Contents/<folder>/<file>.
    std::vector<std::string> candidates;
    // The callback only copies names, so the file reading and dlopen happen after the walk, not
    // inside the loader's iteration. Returning 0 continues the walk.
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            if (info->dlpi_name && *info->dlpi_name)
                static_cast<std::vector<std::string>*>(data)->emplace_back(info->dlpi_name);
            return 0;
        },
        &candidates);

    for (const std::string& module : candidates) {
        // For /x/Foo.bundle/Contents/bin/foo.so this gives /x/Foo.bundle/Contents, whose parent is
        // the bundle.
        const std::string contents = parentOf(parentOf(absolute(module)));
        if (lastComponent(contents) != "Contents")
            continue;
        NativeBundle bundle = withPath(parentOf(contents));
        if (!bundle.isValid() || bundle.m_identifier != identifier)
            continue;
        // RTLD_NOLOAD yields a handle only if the executable is already loaded. Otherwise the
        // handle stays null, and load can still open it.
        bundle.m_handle = dlopen(bundle.executablePath().c_str(), RTLD_NOW | RTLD_NOLOAD);
        return bundle;
    }
    return NativeBundle();
}

std::string NativeBundle::executablePath() const
{
    return isValid() ? m_path + "/Contents/" + m_executable : std::string();
}

std::string NativeBundle::resourcePath() const
{
    return isValid() ? m_path + "/Contents/Resources" : std::string();
}

std::string NativeBundle::pathForResource(const std::string& name) const
{
    return isValid() ? resourcePath() + "/" + name : std::string();
}

bool NativeBundle::preflight(std::string* error) const
{
    auto fail = [error](const std::string& reason) {
        if (error)
            *error = reason;
        return false;
    };
    if (!isValid())
        return fail("not a bundle");
    std::ifstream file(executablePath(), std::ios::binary);
    if (!file)
        return fail("cannot read " + executablePath());
    // Holds the identification bytes plus the two 16-bit fields after them, type and machine,
    // which sit at the same offsets in 32-bit and 64-bit files.
    unsigned char header[EI_NIDENT + 4] = {};
    file.read(reinterpret_cast<char*>(header), sizeof header);
    if (file.gcount() != sizeof header || std::memcmp(header, ELFMAG, SELFMAG) != 0)
        return fail(executablePath() + " is not an ELF file");
    if (header[EI_CLASS] != kClass)
        return fail(executablePath() + " is for another word size");
    if (header[EI_DATA] != (kLittleEndian ? ELFDATA2LSB : ELFDATA2MSB))
        return fail(executablePath() + " is for another byte order");
    // Joins two bytes in this machine's order, which the check above has shown to be the file's
    // too: 3, 0 reads as 3 on a little-endian machine.
    auto half = [&header](int at) {
        return kLittleEndian ? uint16_t(header[at] | header[at + 1] << 8)
                             : uint16_t(header[at] << 8 | header[at + 1]);
    };
    const uint16_t type = half(EI_NIDENT);
    const uint16_t machine = half(EI_NIDENT + 2);
    if (type != ET_DYN)
        return fail(executablePath() + " is not a shared object");
    if (machine != kMachine)
        return fail(executablePath() + " is for another machine");
    return true;
}

bool NativeBundle::load(std::string* error)
{
    if (m_handle)
        return true;
    if (!isValid()) {
        if (error)
            *error = "not a bundle";
        return false;
    }
    // RTLD_NOW makes an unresolved symbol fail here and not at a later call, RTLD_LOCAL keeps the
    // bundle's symbols from serving other libraries, and RTLD_NODELETE keeps the code mapped even
    // after a dlclose.
    m_handle = dlopen(executablePath().c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!m_handle && error) {
        // dlerror clears the message as it returns it, so it is read once and kept.
        const char* message = dlerror();
        *error = message ? message : "cannot load " + executablePath();
    }
    return m_handle != nullptr;
}

void* NativeBundle::symbol(const char* name) const
{
    // A null handle must not reach dlsym, since glibc takes it as RTLD_DEFAULT and would search
    // the whole process.
    return m_handle && name ? dlsym(m_handle, name) : nullptr;
}
