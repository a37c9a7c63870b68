#include "remote/channel.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace telvis {

namespace {

std::string FromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value && value[0] == '/' ? value : "";
}

}  // namespace

std::filesystem::path DefaultDataFolder() {
    std::string base = FromEnvironment("XDG_DATA_HOME");
    if (base.empty()) {
        const std::string home = FromEnvironment("HOME");
        base = (home.empty() ? std::string("/") : home) + "/.local/share";
    }
    return std::filesystem::path(base) / "telvis";
}

std::filesystem::path ControlFolder(bool make, std::string* error) {
    const std::string runtime = FromEnvironment("XDG_RUNTIME_DIR");
    if (!runtime.empty()) return runtime;
    const std::filesystem::path folder = "/tmp/telvis-" + std::to_string(::getuid());
    if (make && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        if (error) *error = "cannot make " + folder.string() + ": " + std::strerror(errno);
        return {};
    }
    // Another user could have made it first, to listen in our place: only our own private
    // folder will do.
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        if (error) *error = folder.string() + ": " + std::strerror(errno);
        return {};
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
        if (error) {
            *error = folder.string() + " is not a private folder of this user's";
        }
        return {};
    }
    return folder;
}

std::filesystem::path ControlSocketPath(const std::filesystem::path& data_dir, bool make,
                                        std::string* error) {
    std::error_code failure;
    const std::filesystem::path canonical = std::filesystem::canonical(data_dir, failure);
    if (failure) {
        if (error) *error = data_dir.string() + ": " + failure.message();
        return {};
    }
    const std::filesystem::path folder = ControlFolder(make, error);
    if (folder.empty()) return {};
    // FNV-1a, 64 bits, over the path's bytes: a short name that a socket path has room for.
    uint64_t hash = 0xcbf29ce484222325u;
    for (const unsigned char c : canonical.native()) {
        hash ^= c;
        hash *= 0x100000001b3u;
    }
    char name[40];
    std::snprintf(name, sizeof name, "telvis-%016llx.sock", static_cast<unsigned long long>(hash));
    return folder / name;
}

}  // namespace telvis
