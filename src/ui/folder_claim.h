// One panel per data folder. The first panel on a folder holds its lock file; a second start
// finds the lock held, asks the holder over its control socket to come to the front, and ends.
// A panel that died (killed, crashed) leaves a lock that names a process no longer running:
// the next start takes the folder over.
#pragma once

#include <QLockFile>
#include <QString>
#include <filesystem>
#include <memory>

namespace telvis::ui {

class ControlServer;
class OperationQueue;

class FolderClaim {
public:
    // The lock file's name in the data folder.
    static constexpr const char* kLockFile = "TELVIS.LCK";

    explicit FolderClaim(const std::filesystem::path& data_dir);
    ~FolderClaim();

    // True when this run may use the folder: it holds the lock, or the folder cannot hold a
    // lock file at all (read-only; said on stderr). False when another panel holds it.
    bool Take();

    // For a start that found the folder held: brings the holder's main window to the front
    // and returns 0; where that cannot be done, says in a box and on stderr which process holds
    // the folder and returns 1. Sends and writes nothing.
    int RaiseHolder();

    // Listens for scripts and second starts on the folder's control socket. A socket that
    // cannot be made is said on stderr; the panel runs without.
    void Listen(OperationQueue& queue);
    const ControlServer* server() const { return server_.get(); }

private:
    std::filesystem::path dir_;
    QLockFile lock_;
    std::unique_ptr<ControlServer> server_;
};

}  // namespace telvis::ui
