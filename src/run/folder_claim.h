// One panel per data folder. The first panel on a folder holds its lock file (an flock, which
// the kernel lets go when the process ends, however it ends); a second start finds the lock
// held, asks the holder over its control socket to come to the front, and ends. Whatever is
// in the lock file's place, no start waits for ever: a lock nobody holds is taken over, and
// anything that cannot be a lock is refused with a message.
#pragma once

#include <QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "remote/channel.h"

namespace telvis::ui {

class ControlServer;
class OperationQueue;

class FolderClaim {
public:
    // The lock file's name in the data folder.
    static constexpr const char* kLockFile = telvis::kLockFile;
    // How long a start waits for a panel that has just taken the folder to say how it is
    // reached (its control socket), before it says that the folder is held and ends.
    static constexpr int kHolderWaitMs = 10000;

    explicit FolderClaim(const std::filesystem::path& data_dir);
    ~FolderClaim();  // Release()

    // Lets the folder go: the socket, then the lock file.
    void Release();

    // True when this run may use the folder: it holds the lock, or the folder cannot hold a
    // lock file at all (read-only; said on stderr). False when a panel holds it, or the lock
    // file's place holds what cannot be a lock (a named pipe, a device, a folder with files
    // in it): SecondStart() then says so.
    bool Take();

    // For a start that did not get the folder: a panel with a window is brought to the front,
    // said on stderr, and 0 returned. Otherwise says on stderr, and through `show_box` (a box,
    // where one can be seen), what holds the folder (for a panel without a window, where its web
    // panel is) and returns 1. Sends and writes nothing.
    int SecondStart(const std::function<void(const QString& text)>& show_box);

    // Listens for scripts and second starts on the folder's control socket, then records in the
    // lock file how the panel is reached: the socket, and the web panel's address (`web`,
    // without its token) and whether the panel has no window. A socket that cannot be made is
    // said on stderr; the panel runs without.
    // `page_urls` are the web panel's addresses with the token, told to telvis-ctl url.
    void Listen(OperationQueue& queue, const std::string& web = {}, bool headless = false,
                const std::vector<std::string>& page_urls = {});
    const ControlServer* server() const { return server_.get(); }

private:
    enum class Attempt { Locked, Held, Blocked, NoLock };
    Attempt TryLock();
    void WriteRecord(const PanelRecord& record);
    // The panel of this folder named by `record` answers on its socket.
    bool Identify(const PanelRecord& record);

    std::filesystem::path dir_;
    std::filesystem::path lock_path_;
    int fd_ = -1;  // the lock file, locked
    std::unique_ptr<ControlServer> server_;
    std::filesystem::path run_folder_;  // a socket folder made for this run, removed at the end

    // What a start that did not get the folder found.
    std::string blocked_;  // the lock file's place holds this, not a lock
    PanelRecord holder_;
    int holder_fd_ = -1;  // connected to the holder's socket, identified
    std::string why_;     // why the holder could not be reached
};

}  // namespace telvis::ui
