/*
 * Works out where the panel of a data folder listens, and checks that whoever listens there is
 * this user's panel. Environment variables choose the data folder and a private control folder,
 * and a hash of the data folder's canonical path names the socket. The lock file holds a
 * line-based PanelRecord naming that socket: PanelSocketPath prefers the record and falls back to
 * the control folder, and ConnectToPanel accepts only a socket whose file and peer both belong to
 * this user. A `.dir` symbolic link beside each socket registers its panel, and RegisteredPanels
 * scans the possible folders for those links.
 */
#include "remote/channel.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

namespace telvis {

namespace {

// Only an absolute value counts. An unset variable or a relative one such as "tmp" gives an empty
// string, which callers take as absent.
std::string FromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value && value[0] == '/' ? value : "";
}

// A user by name where the system knows it: "telvis (uid 998)", else "998".
std::string UserText(uid_t uid) {
    const passwd* user = ::getpwuid(uid);
    // getpwuid gives null for a uid the system cannot name; the bare number is then used.
    if (!user || !user->pw_name) return std::to_string(uid);
    return std::string(user->pw_name) + " (uid " + std::to_string(uid) + ")";
}

// How to ask as that user instead, where the system knows its name.
std::string AskAs(uid_t uid) {
    const passwd* user = ::getpwuid(uid);
    // Empty for an unknown user, so the message ends without the hint.
    if (!user || !user->pw_name) return {};
    return "; to ask that user's panel: sudo -u " + std::string(user->pw_name) + " telvis-ctl ...";
}

// A folder of this user's that nobody else may write to (so nobody else can put a socket in
// it, or take a name there first). Empty when it is one, else what is wrong with it.
std::string NotPrivate(const std::filesystem::path& folder) {
    struct stat st {};
    // lstat, not stat: a symbolic link, even to a private folder, is reported as not a folder
    // instead of being followed.
    if (::lstat(folder.c_str(), &st) != 0) return folder.string() + ": " + std::strerror(errno);
    if (!S_ISDIR(st.st_mode)) return folder.string() + " is not a folder";
    if (st.st_uid != ::geteuid()) {
        return folder.string() + " belongs to user " + UserText(st.st_uid) + ", not to you";
    }
    // Tests the group and other write bits: a folder of mode 0755 passes, one of 0775 fails.
    if ((st.st_mode & 022) != 0) return folder.string() + " may be written to by others";
    return {};
}

std::string ModeText(mode_t mode) {
    char text[8];
    // Only the permission bits are printed, as four octal digits: a socket of mode 0666 gives
    // "0666".
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

}  // namespace

std::filesystem::path DefaultDataFolder() {
    std::string base = FromEnvironment("XDG_DATA_HOME");
    if (base.empty()) {
        const std::string home = FromEnvironment("HOME");
        // With neither variable set this gives "//.local/share" and so the folder
        // "//.local/share/telvis".
        base = (home.empty() ? std::string("/") : home) + "/.local/share";
    }
    return std::filesystem::path(base) / "telvis";
}

std::filesystem::path ControlFolder(bool make, std::string* error, bool* made_for_run) {
    // Cleared first, so any return other than the mkdtemp one leaves it false.
    if (made_for_run) *made_for_run = false;
    std::string why;
    const std::string runtime = FromEnvironment("XDG_RUNTIME_DIR");
    if (!runtime.empty()) {
        why = NotPrivate(runtime);
        // The runtime folder itself is returned, with no telvis subfolder in it.
        if (why.empty()) return runtime;
        why = "XDG_RUNTIME_DIR " + why;
    }
    std::string tmp = FromEnvironment("TMPDIR");
    if (tmp.empty()) tmp = "/tmp";
    const std::filesystem::path folder =
        std::filesystem::path(tmp) / ("telvis-" + std::to_string(::geteuid()));
    // The result is ignored: an existing folder, whoever made it, is judged by NotPrivate just
    // like a new one.
    if (make) ::mkdir(folder.c_str(), 0700);
    const std::string shared = NotPrivate(folder);
    if (shared.empty()) return folder;
    // Reasons are joined with "; ", so `error` names each candidate that was rejected.
    why += (why.empty() ? "" : "; ") + shared;
    if (make) {
        // Someone else has the usual name: a folder of this run's own, which the lock file
        // names for telvis-ctl and a second start.
        std::string name = folder.string() + "-XXXXXX";
        // mkdtemp fills in the XXXXXX of `name` in place and makes the folder with mode 0700.
        if (::mkdtemp(name.data()) != nullptr) {
            if (made_for_run) *made_for_run = true;
            return name;
        }
        why += "; cannot make a folder in " + tmp + ": " + std::strerror(errno);
    }
    // Reached with `make` false, or when mkdtemp failed.
    if (error) *error = why;
    return {};
}

std::string ControlSocketName(const std::filesystem::path& data_dir, std::string* error) {
    std::error_code failure;
    // canonical needs the folder to exist and resolves links and "..", so two spellings of one
    // folder get one socket name.
    const std::filesystem::path canonical = std::filesystem::canonical(data_dir, failure);
    if (failure) {
        if (error) *error = data_dir.string() + ": " + failure.message();
        return {};
    }
    // FNV-1a, 64 bits, over the path's bytes: a short name that a socket path has room for.
    uint64_t hash = 0xcbf29ce484222325u;
    for (const unsigned char c : canonical.native()) {
        hash ^= c;
        hash *= 0x100000001b3u;
    }
    char name[40];
    // The hash is zero-padded to 16 hex digits, so every name has exactly 28 characters.
    std::snprintf(name, sizeof name, "telvis-%016llx.sock", static_cast<unsigned long long>(hash));
    return name;
}

std::filesystem::path ControlSocketPath(const std::filesystem::path& data_dir, bool make,
                                        std::string* error) {
    // The name comes first, so a missing data folder fails before ControlFolder makes any folder.
    const std::string name = ControlSocketName(data_dir, error);
    if (name.empty()) return {};
    const std::filesystem::path folder = ControlFolder(make, error);
    if (folder.empty()) return {};
    return folder / name;
}

// pid, program, host (as the lock files of earlier versions began), then how to reach the
// panel, the socket line last: once it is there, the record is whole.
std::string FormatPanelRecord(const PanelRecord& record) {
    // The first three lines keep fixed positions: the parser takes the pid from the first and the
    // host from the third.
    std::string text = std::to_string(record.pid) + "\ntelvis\n" + record.host + '\n';
    if (!record.web.empty()) text += "web " + record.web + '\n';
    if (record.headless) text += "headless\n";
    if (!record.name.empty()) text += "name " + record.name + '\n';
    // The socket line appears only on a complete record, with "-" for none: {pid 42, host "box",
    // complete, no socket} gives "42\ntelvis\nbox\nsocket -\n".
    if (record.complete) text += "socket " + (record.socket.empty() ? "-" : record.socket) + '\n';
    return text;
}

PanelRecord ParsePanelRecord(std::string_view text) {
    PanelRecord record;
    int index = 0;
    // Only whole lines count: a record being written is read as far as it has come.
    for (size_t end; (end = text.find('\n')) != std::string_view::npos; ++index) {
        const std::string line(text.substr(0, end));
        text.remove_prefix(end + 1);
        if (index == 0) {
            char* after = nullptr;
            const long pid = std::strtol(line.c_str(), &after, 10);
            // The whole line must be a positive number: "42x", "42 " or "0" reject the record, and
            // the default record returned has pid 0.
            if (line.empty() || *after != '\0' || pid <= 0) return {};
            record.pid = pid;
        } else if (index == 2) {
            record.host = line;
        } else if (line.rfind("web ", 0) == 0) {
            record.web = line.substr(4);
        } else if (line.rfind("name ", 0) == 0) {
            record.name = line.substr(5);
        } else if (line == "headless") {
            record.headless = true;
        } else if (line.rfind("socket ", 0) == 0) {
            // "-" goes back to empty, mirroring FormatPanelRecord.
            record.socket = line.substr(7) == "-" ? "" : line.substr(7);
            record.complete = true;
        }
    }
    return record;
}

std::optional<PanelRecord> ReadPanelRecord(const std::filesystem::path& lock_file) {
    struct stat st {};
    // Links and non-regular files are turned away before opening. O_NOFOLLOW and O_NONBLOCK still
    // guard the open should the file change in between.
    if (::lstat(lock_file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const int fd =
        ::open(lock_file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    // One pread of at most 4096 bytes from offset 0. A longer record is cut, and its cut last line
    // is then dropped by the parser.
    std::string text(4096, '\0');
    ssize_t n;
    do {
        n = ::pread(fd, text.data(), text.size(), 0);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    text.resize(static_cast<size_t>(n));
    const PanelRecord record = ParsePanelRecord(text);
    // A pid of 0 marks a record the parser rejected.
    if (record.pid == 0) return std::nullopt;
    return record;
}

std::filesystem::path PanelSocketPath(const std::filesystem::path& data_dir, std::string* error) {
    const std::string name = ControlSocketName(data_dir, error);
    if (name.empty()) return {};
    if (const auto record = ReadPanelRecord(data_dir / kLockFile)) {
        // A socket of another folder's panel (a lock copied from elsewhere) is not this one's.
        if (record->complete && !record->socket.empty() &&
            std::filesystem::path(record->socket).filename() == name) {
            return record->socket;
        }
        // A complete record without a socket is a definite no. An incomplete record, or none,
        // falls through to the computed path.
        if (record->complete && record->socket.empty()) {
            if (error)
                *error = "the panel of process " + std::to_string(record->pid) +
                         " has no control socket";
            return {};
        }
    }
    // make is false: only looking creates no folder.
    const std::filesystem::path folder = ControlFolder(false, error);
    if (folder.empty()) return {};
    return folder / name;
}

PanelConnection ConnectToPanel(const std::filesystem::path& path) {
    using Reach = PanelConnection::Reach;
    PanelConnection c;
    struct stat st {};
    // The reach stays Absent here. lstat keeps a link at `path` from being followed, so a link is
    // later reported as not a socket.
    if (::lstat(path.c_str(), &st) != 0) {
        c.why = path.string() + ": " + std::strerror(errno);
        return c;
    }
    c.reach = Reach::NotThePanel;
    if (!S_ISSOCK(st.st_mode)) {
        c.why = path.string() + " is not a socket";
        return c;
    }
    if (st.st_uid != ::geteuid()) {
        c.why = "the socket " + path.string() + " belongs to user " + UserText(st.st_uid) +
                ", not to you" + AskAs(st.st_uid);
        return c;
    }
    // Any group or other bit refuses the socket: 0600 passes, 0660 does not.
    if ((st.st_mode & 077) != 0) {
        c.why =
            "others may use the socket " + path.string() + " (mode " + ModeText(st.st_mode) + ")";
        return c;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must also hold the terminating NUL, so the length must be strictly less than its
    // size.
    if (path.native().size() >= sizeof address.sun_path) {
        c.reach = Reach::Absent;
        c.why = "the socket path " + path.string() + " is too long";
        return c;
    }
    std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A failed connect, such as ECONNREFUSED from a socket whose panel died, counts as Absent, not
    // NotThePanel.
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        c.reach = Reach::Absent;
        c.why = path.string() + ": " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return c;
    }
    // The file could have changed since it was looked at: the kernel's word on who listens
    // is what counts.
    ucred peer{};
    socklen_t size = sizeof peer;
    // A peer whose identity cannot be read is refused as NotThePanel.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
        c.why = "cannot tell who listens at " + path.string() + ": " + std::strerror(errno);
        ::close(fd);
        return c;
    }
    if (peer.uid != ::geteuid()) {
        c.why = "the process listening at " + path.string() + " (process " +
                std::to_string(peer.pid) + ") runs as user " + UserText(peer.uid) + ", not as you" +
                AskAs(peer.uid);
        ::close(fd);
        return c;
    }
    c.reach = Reach::Connected;
    c.fd = fd;
    c.pid = peer.pid;
    return c;
}

std::filesystem::path RegistryEntry(const std::filesystem::path& socket) {
    std::filesystem::path entry = socket;
    // For example, /run/user/1000/telvis-abc.sock gives /run/user/1000/telvis-abc.dir.
    return entry.replace_extension(".dir");
}

bool RegisterPanel(const std::filesystem::path& socket, const std::filesystem::path& data_dir) {
    std::error_code failure;
    const std::filesystem::path canonical = std::filesystem::canonical(data_dir, failure);
    if (failure) return false;
    const std::filesystem::path entry = RegistryEntry(socket);
    // The temporary name ends in this process's pid, so two processes registering at once never
    // share it.
    const std::string fresh = entry.string() + "." + std::to_string(::getpid());
    ::unlink(fresh.c_str());
    if (::symlink(canonical.c_str(), fresh.c_str()) != 0) return false;
    // rename replaces an existing entry in one step, so a reader sees the old link or the new one,
    // never neither.
    if (::rename(fresh.c_str(), entry.c_str()) != 0) {
        ::unlink(fresh.c_str());
        return false;
    }
    return true;
}

namespace {

std::filesystem::path LinkTarget(const std::filesystem::path& link) {
    std::error_code failure;
    std::filesystem::path target = std::filesystem::read_symlink(link, failure);
    // A relative target is returned as it is stored, not resolved.
    return failure ? std::filesystem::path() : target;
}

}  // namespace

void UnregisterPanel(const std::filesystem::path& socket, const std::filesystem::path& data_dir) {
    std::error_code failure;
    const std::filesystem::path canonical = std::filesystem::canonical(data_dir, failure);
    const std::filesystem::path entry = RegistryEntry(socket);
    // The entry is removed only while it names this folder, so a newer panel's entry stays. It
    // also stays when the data folder no longer resolves.
    if (!failure && LinkTarget(entry) == canonical) ::unlink(entry.c_str());
}

std::vector<RegisteredPanel> RegisteredPanels() {
    std::vector<std::filesystem::path> folders;
    if (const std::string runtime = FromEnvironment("XDG_RUNTIME_DIR"); !runtime.empty())
        folders.emplace_back(runtime);
    // Candidates may name one folder twice; the canonical check below drops the repeats.
    folders.emplace_back("/run/user/" + std::to_string(::geteuid()));
    std::string tmp = FromEnvironment("TMPDIR");
    if (tmp.empty()) tmp = "/tmp";
    folders.push_back(std::filesystem::path(tmp) / ("telvis-" + std::to_string(::geteuid())));
    if (tmp != "/tmp") folders.emplace_back("/tmp/telvis-" + std::to_string(::geteuid()));

    std::vector<RegisteredPanel> found;
    std::set<std::filesystem::path> seen;
    for (const std::filesystem::path& folder : folders) {
        std::error_code failure;
        const std::filesystem::path canonical = std::filesystem::canonical(folder, failure);
        // Canonical paths make XDG_RUNTIME_DIR and /run/user/UID count once when one is the other.
        // The privacy test runs on the resolved folder.
        if (failure || !NotPrivate(canonical).empty() || !seen.insert(canonical).second) continue;
        // With an error code, a folder that cannot be opened yields an empty range rather than an
        // exception.
        for (const auto& item : std::filesystem::directory_iterator(canonical, failure)) {
            const std::string name = item.path().filename().string();
            if (name.rfind("telvis-", 0) != 0 || item.path().extension() != ".dir") continue;
            // is_symlink looks at the entry itself, not at what it points to.
            if (!item.is_symlink(failure)) continue;
            RegisteredPanel panel;
            panel.entry = item.path();
            // The socket is derived from the name; it is not checked to exist.
            panel.socket = std::filesystem::path(item.path()).replace_extension(".sock");
            panel.data_dir = LinkTarget(item.path());
            // A link that cannot be read is skipped.
            if (!panel.data_dir.empty()) found.push_back(std::move(panel));
        }
    }
    return found;
}

}  // namespace telvis
