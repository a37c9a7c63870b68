#include "run/folder_claim.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "run/control_server.h"
#include "run/operation_queue.h"

namespace telvis::ui {

namespace {

using Clock = std::chrono::steady_clock;

QString Local(const std::filesystem::path& path) {
    return QString::fromLocal8Bit(path.c_str());
}

// The folder as a shell word, to paste into a command: as it is when nothing in it is the
// shell's, else between single quotes.
QString ShellWord(const std::filesystem::path& path) {
    const QString text = Local(path);
    const bool plain = !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
        return c.isLetterOrNumber() || QStringLiteral("/._-+,:@%=").contains(c);
    });
    if (plain) return text;
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

std::string HostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

std::string Errno() {
    return std::strerror(errno);
}

// What is in the lock file's place when it is not a file.
std::string Kind(mode_t mode) {
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// Starts on one folder take turns while they look at the lock file's place and act on what
// they found (remove a link, make the file), so that what one found is still there when it
// acts. Held for microseconds; a folder that takes no lock (some file systems), or one held
// past the bound by something else, is worked on without.
class FolderTurn {
public:
    explicit FolderTurn(const std::filesystem::path& dir)
        : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        const auto end = Clock::now() + std::chrono::seconds(2);
        while (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK &&
               Clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~FolderTurn() {
        if (fd_ >= 0) ::close(fd_);  // and the turn with it
    }
    FolderTurn(const FolderTurn&) = delete;
    FolderTurn& operator=(const FolderTurn&) = delete;

private:
    int fd_;
};

}  // namespace

FolderClaim::FolderClaim(const std::filesystem::path& data_dir)
    : dir_(data_dir), lock_path_(data_dir / kLockFile) {}

FolderClaim::~FolderClaim() {
    Release();
}

void FolderClaim::Release() {
    if (server_ && fd_ >= 0) UnregisterPanel(server_->path(), dir_);
    server_.reset();  // the socket goes first: a start that finds the lock free finds no socket
    if (!run_folder_.empty()) ::rmdir(run_folder_.c_str());
    run_folder_.clear();
    if (fd_ >= 0) {
        struct stat here {
        }, mine{};
        if (::stat(lock_path_.c_str(), &here) == 0 && ::fstat(fd_, &mine) == 0 &&
            here.st_dev == mine.st_dev && here.st_ino == mine.st_ino) {
            ::unlink(lock_path_.c_str());
        }
        ::close(fd_);
        fd_ = -1;
    }
    if (holder_fd_ >= 0) ::close(holder_fd_);
    holder_fd_ = -1;
}

FolderClaim::Attempt FolderClaim::TryLock() {
    const FolderTurn turn(dir_);
    const char* path = lock_path_.c_str();
    for (int tries = 0; tries < 8; ++tries) {
        struct stat st {};
        int fd = -1;
        if (::lstat(path, &st) != 0) {
            fd = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644);
            if (fd < 0) {
                if (errno == EEXIST) continue;
                why_ = Errno();
                return Attempt::NoLock;
            }
        } else if (S_ISLNK(st.st_mode)) {
            // A panel never makes a link here, and following one would write where it points.
            if (::unlink(path) != 0) {
                why_ = "cannot remove the link " + lock_path_.string() + ": " + Errno();
                return Attempt::NoLock;
            }
            continue;
        } else if (S_ISDIR(st.st_mode)) {
            if (::rmdir(path) == 0) continue;  // an empty folder is no lock
            blocked_ = "is a folder with files in it";
            return Attempt::Blocked;
        } else if (!S_ISREG(st.st_mode)) {
            // Never opened: a named pipe would wait for a writer, a device could act on it.
            blocked_ = "is " + Kind(st.st_mode) + ", not a lock file";
            return Attempt::Blocked;
        } else {
            fd = ::open(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            if (fd < 0 && errno == EACCES) {
                // A lock file this user may not write: no panel of this user's holds it open
                // for writing, so it is no lock of a panel; taken over as any stale one.
                if (::unlink(path) == 0) continue;
                why_ = "cannot replace " + lock_path_.string() + ": " + Errno();
                return Attempt::NoLock;
            }
            if (fd < 0) {
                if (errno == ENOENT || errno == ELOOP) continue;  // changed meanwhile
                why_ = Errno();
                return Attempt::NoLock;
            }
        }
        struct stat opened {};
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            ::close(fd);
            continue;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            if (error == EWOULDBLOCK) {
                ::close(fd);
                return Attempt::Held;
            }
            // A file system that keeps no locks: the record alone tells a live panel.
            const auto record = ReadPanelRecord(lock_path_);
            if (record && record->complete && Identify(*record)) {
                ::close(fd);
                return Attempt::Held;
            }
            std::fprintf(stderr,
                         "telvis: the file system of %s keeps no locks (%s): two panels started "
                         "at once on this folder would both run\n",
                         dir_.c_str(), std::strerror(error));
        }
        // Still the file in the lock's place, not one that a panel that was ending removed.
        struct stat now {};
        if (::stat(path, &now) != 0 || now.st_dev != opened.st_dev || now.st_ino != opened.st_ino) {
            ::close(fd);
            continue;
        }
        fd_ = fd;
        return Attempt::Locked;
    }
    return Attempt::Held;  // it keeps changing: someone else is at it
}

bool FolderClaim::Identify(const PanelRecord& record) {
    if (!record.complete || record.socket.empty() || record.host != HostName()) return false;
    // The socket must be this folder's: a lock copied from another folder names that one's.
    std::string why;
    const std::string name = ControlSocketName(dir_, &why);
    if (name.empty() || std::filesystem::path(record.socket).filename() != name) return false;
    PanelConnection c = ConnectToPanel(record.socket);
    if (c.reach == PanelConnection::Reach::Connected) {
        if (holder_fd_ >= 0) ::close(holder_fd_);
        holder_fd_ = c.fd;
        holder_ = record;
        return true;
    }
    why_ = c.reach == PanelConnection::Reach::NotThePanel
               ? c.why
               : "its control socket does not answer (" + c.why + ")";
    return false;
}

void FolderClaim::WriteRecord(const PanelRecord& record) {
    // The new record is never shorter than the one before it: written over it, then cut to
    // its length, a reader never finds the file empty.
    const std::string text = FormatPanelRecord(record);
    if (::pwrite(fd_, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()) ||
        ::ftruncate(fd_, static_cast<off_t>(text.size())) != 0) {
        std::fprintf(stderr, "telvis: cannot write the lock file %s: %s\n", lock_path_.c_str(),
                     Errno().c_str());
    }
}

bool FolderClaim::Take() {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kHolderWaitMs);
    for (;;) {
        switch (TryLock()) {
            case Attempt::Locked: {
                // A panel of this folder may run without holding it (its lock file was removed
                // under it): it answers on the folder's socket.
                const auto previous = ReadPanelRecord(lock_path_);
                if (previous && Identify(*previous)) {
                    ::close(fd_);
                    fd_ = -1;
                    return false;
                }
                why_.clear();
                PanelRecord mine;
                mine.pid = static_cast<long>(::getpid());
                mine.host = HostName();
                WriteRecord(mine);
                return true;
            }
            case Attempt::NoLock:
                std::fprintf(stderr,
                             "telvis: cannot make the lock file %s (%s): a second panel on this "
                             "folder would not be stopped\n",
                             lock_path_.c_str(), why_.c_str());
                return true;
            case Attempt::Blocked:
                return false;
            case Attempt::Held:
                break;
        }
        // Held: by a panel that may only just have taken the folder, and says how it is
        // reached once it listens.
        const auto record = ReadPanelRecord(lock_path_);
        if (record) holder_ = *record;
        if (record && record->complete) {
            if (record->host != HostName()) {
                why_ = "it runs on another computer";
                return false;
            }
            if (record->socket.empty()) {
                why_ = "it has no control socket";
                return false;
            }
            if (Identify(*record)) return false;
        }
        if (Clock::now() >= deadline) {
            if (why_.empty()) {
                why_ = record ? "it has not said how to reach it"
                              : "the lock file does not say which process holds it";
            }
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

int FolderClaim::SecondStart(const std::function<void(const QString&)>& show_box) {
    QString text;
    if (!blocked_.empty()) {
        text = QStringLiteral(
                   "Cannot use the data folder %1: its lock file %2 %3.\n"
                   "If no panel runs on this folder, remove it and start again.")
                   .arg(Local(dir_), Local(lock_path_), QString::fromStdString(blocked_));
    } else if (holder_fd_ >= 0 && holder_.headless) {
        text = QStringLiteral(
                   "The data folder %1 is in use by a panel without a window (--headless), "
                   "process %2.\nIts web panel is at %3; telvis-ctl --data-dir %4 url prints "
                   "its address with the token.")
                   .arg(Local(dir_))
                   .arg(holder_.pid)
                   .arg(QString::fromStdString(holder_.web.empty() ? "(none)" : holder_.web),
                        ShellWord(dir_));
    } else {
        if (holder_fd_ >= 0) {
            static const char kRaise[] = "raise\n";
            std::string answer;
            if (::send(holder_fd_, kRaise, sizeof kRaise - 1, MSG_NOSIGNAL) ==
                static_cast<ssize_t>(sizeof kRaise - 1)) {
                const auto end = Clock::now() + std::chrono::seconds(5);
                char buffer[256];
                while (answer.find('\n') == std::string::npos && Clock::now() < end) {
                    pollfd p{holder_fd_, POLLIN, 0};
                    if (::poll(&p, 1, 50) <= 0) continue;
                    const ssize_t n = ::read(holder_fd_, buffer, sizeof buffer);
                    if (n <= 0) break;
                    answer.append(buffer, static_cast<size_t>(n));
                }
            }
            if (answer == "ok\n") {
                // Said for whoever started it from a shell; a desktop launch shows no stderr.
                std::fprintf(stderr,
                             "telvis: the panel already running on %s (process %ld) was brought "
                             "to the front\n",
                             dir_.c_str(), holder_.pid);
                return 0;
            }
            while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r'))
                answer.pop_back();
            why_ = answer.empty() ? "it gave no answer" : "it answered " + answer;
        }
        const QString who = holder_.pid == 0
                                ? QStringLiteral("a program that does not say which it is")
                                : QStringLiteral("another panel: process %1 (telvis) on %2")
                                      .arg(holder_.pid)
                                      .arg(holder_.host.empty() || holder_.host == HostName()
                                               ? QStringLiteral("this computer")
                                               : QString::fromStdString(holder_.host));
        text = QStringLiteral(
                   "The data folder %1 is in use by %2.\n"
                   "It could not be brought to the front: %3.")
                   .arg(Local(dir_), who, QString::fromStdString(why_));
    }
    std::fprintf(stderr, "telvis: %s\n", qPrintable(text));
    std::fflush(stderr);
    if (show_box) show_box(text);
    return 1;
}

void FolderClaim::Listen(OperationQueue& queue, const std::string& web, bool headless,
                         const std::vector<std::string>& page_urls) {
    std::string why;
    const std::string name = ControlSocketName(dir_, &why);
    bool made_for_run = false;
    const std::filesystem::path folder =
        name.empty() ? std::filesystem::path() : ControlFolder(true, &why, &made_for_run);
    if (made_for_run) run_folder_ = folder;
    QString error = QString::fromStdString(why);
    if (!folder.empty()) {
        server_ = std::make_unique<ControlServer>(queue);
        if (!server_->Listen(folder / name, &error)) server_.reset();
        if (server_) server_->SetPageUrls(page_urls);
    }
    if (!server_) {
        std::fprintf(stderr, "telvis: no control socket for telvis-ctl: %s\n", qPrintable(error));
    }
    if (fd_ < 0) return;
    PanelRecord record;
    record.pid = static_cast<long>(::getpid());
    record.host = HostName();
    record.web = web;
    record.headless = headless;
    record.name = queue.View().name;
    record.socket = server_ ? server_->path().string() : std::string();
    record.complete = true;
    WriteRecord(record);
    // Listed by telvis-ctl list from now on.
    if (server_) RegisterPanel(server_->path(), dir_);
}

}  // namespace telvis::ui
