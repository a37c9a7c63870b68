// The running panel's local socket: scripts (telvis-ctl) and a second start of the program ask
// the panel through it. Each request line becomes an action in the operation queue; its answer
// goes back when the action has ended (or failed). The socket is the user's own, and no client
// can hold up the window: reads are bounded, a request must come whole within a few seconds,
// and nothing here ever waits on a client.
#pragma once

#include <QObject>
#include <QString>
#include <filesystem>
#include <string>
#include <vector>

class QLocalServer;
class QLocalSocket;

namespace telvis::ui {

class OperationQueue;

class ControlServer : public QObject {
public:
    explicit ControlServer(OperationQueue& queue, QObject* parent = nullptr);
    ~ControlServer() override;

    // Listens at `path`, which only this user may use; a socket left there by a panel that
    // died is replaced (the caller holds the data folder, so no live panel listens there).
    bool Listen(const std::filesystem::path& path, QString* error);
    const std::filesystem::path& path() const { return path_; }
    // The web panel's addresses with the token, told to "url" (only this user reaches the
    // socket); none: the panel has no web panel.
    void SetPageUrls(std::vector<std::string> urls) { page_urls_ = std::move(urls); }

    // Bounds against a hostile or broken client (and the queue's on the requests waiting in
    // it: OperationQueue::BoundOf).
    static constexpr int kMaxConnections = 16;
    static constexpr int kRequestTimeoutMs = 5000;
    // Answers a client has not read: past this, its next request is not read until it reads
    // them (and its time for that request runs meanwhile).
    static constexpr qint64 kMaxUnsentAnswers = 64 * 1024;

private:
    void Accept();
    void Serve(QLocalSocket* socket);
    void Answer(QLocalSocket* socket, const QByteArray& line, bool close);
    // The answer to "info": the port, the devices of COM1..4 (and those nobody chose), busy or
    // idle, as JSON.
    QByteArray Info() const;

    OperationQueue& queue_;
    QLocalServer* server_;
    std::filesystem::path path_;
    std::vector<std::string> page_urls_;
    int connections_ = 0;
    quint64 next_client_ = 1;
};

}  // namespace telvis::ui
