/*
 * Keeps one panel per data folder. Take claims a lock file in the folder without waiting. When
 * another process holds it, RaiseHolder asks that holder over its control socket to come to the
 * front, or else reports who holds it. lock_ holds the claim for as long as this object lives.
 * Listen, used by the panel that won the claim, serves the control socket; a panel without one
 * still runs, with only a message on stderr.
 */
#include "ui/folder_claim.h"

#include <QApplication>
#include <QLocalSocket>
#include <QMessageBox>
#include <cstdio>

#include "remote/channel.h"
#include "ui/control_server.h"
#include "ui/operation_queue.h"

namespace telvis::ui {

namespace {

QString Local(const std::filesystem::path& path) {
    return QString::fromLocal8Bit(path.c_str());
}

}  // namespace

FolderClaim::FolderClaim(const std::filesystem::path& data_dir)
    : dir_(data_dir), lock_(Local(data_dir / kLockFile)) {
    // Only a holder that no longer runs makes a lock stale, however old the lock: a panel may
    // run for months.
    lock_.setStaleLockTime(0);
}

FolderClaim::~FolderClaim() = default;

bool FolderClaim::Take() {
    // tryLock(0) returns at once rather than waiting. Only LockFailedError means another live
    // process holds the lock.
    if (lock_.tryLock(0)) return true;
    if (lock_.error() == QLockFile::LockFailedError) return false;
    // Any other failure to make the lock file lets this panel run anyway, with a warning that a
    // second panel would not be kept out.
    std::fprintf(stderr,
                 "telvis: cannot make the lock file %s (%s): a second panel on this folder "
                 "would not be stopped\n",
                 (dir_ / kLockFile).c_str(),
                 lock_.error() == QLockFile::PermissionError ? "permission denied" : "failed");
    return true;
}

int FolderClaim::RaiseHolder() {
    std::string why;
    const std::filesystem::path socket_path = ControlSocketPath(dir_, false, &why);
    if (!socket_path.empty()) {
        QLocalSocket socket;
        socket.connectToServer(Local(socket_path));
        // It waits two seconds to connect, then up to three seconds between pieces of the answer
        // until a newline arrives. Only the exact line "ok" counts as raised and returns 0.
        if (socket.waitForConnected(2000)) {
            socket.write("raise\n");
            socket.flush();
            QByteArray answer;
            while (!answer.contains('\n') && socket.waitForReadyRead(3000)) {
                answer += socket.readAll();
            }
            if (answer == "ok\n") return 0;
            why = answer.isEmpty() ? "it gave no answer"
                                   : "it answered " + answer.trimmed().toStdString();
        } else {
            why = "its control socket " + socket_path.string() + " does not answer (" +
                  socket.errorString().toStdString() + ")";
        }
    }
    // This is reached when no socket path was found, the socket did not connect, or the answer was
    // not "ok". why holds the reason and the lock file names the holder; the dialog blocks until
    // dismissed, then 1 is returned.
    qint64 pid = 0;
    QString host, program;
    lock_.getLockInfo(&pid, &host, &program);
    const QString text =
        QStringLiteral(
            "The data folder %1 is in use by another panel: process %2 (%3) on %4.\n"
            "It could not be brought to the front: %5.")
            .arg(Local(dir_))
            .arg(pid)
            .arg(program.isEmpty() ? QStringLiteral("telvis") : program,
                 host.isEmpty() ? QStringLiteral("this computer") : host,
                 QString::fromStdString(why));
    std::fprintf(stderr, "telvis: %s\n", qPrintable(text));
    QMessageBox box(QMessageBox::Critical, QStringLiteral("DATA FOLDER IN USE"), text,
                    QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
    return 1;
}

void FolderClaim::Listen(OperationQueue& queue) {
    std::string why;
    const std::filesystem::path socket_path = ControlSocketPath(dir_, true, &why);
    QString error = QString::fromStdString(why);
    if (!socket_path.empty()) {
        server_ = std::make_unique<ControlServer>(queue);
        // On failure the unused server is dropped, so server_ stays null and the panel runs
        // without remote control.
        if (server_->Listen(socket_path, &error)) return;
        server_.reset();
    }
    std::fprintf(stderr, "telvis: no control socket for telvis-ctl: %s\n", qPrintable(error));
}

}  // namespace telvis::ui
