// The panel's HTTP API, on the web panel's listener under /api/v1/, for button panels, show
// control and scripts on other machines. Every route is a request of the control socket's
// grammar (protocol/request.h), so names, values and checks are those of telvis-ctl, and every
// action goes through the one operation queue, behind the operator. Only a caller showing the
// run's token as a bearer is served: nothing a browser sends on its own (a cookie, a page of
// another site) authorises it.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <string>
#include <string_view>

#include "protocol/request.h"

class QHttpServerRequest;
class QTcpSocket;

namespace telvis::ui {
class OperationQueue;
}

namespace telvis::web {

// What a method and a path (decoded, below /api/v1/ or not) ask of the API. `number` is the
// query's number, when given: a hold's "ms", a step's "n".
struct ApiRoute {
    enum class Kind { Action, Controls, Refused };
    Kind kind = Kind::Refused;
    Action action;    // Action: what goes to the queue (State for GET /api/v1/state)
    int status = 0;   // Refused: 400 malformed, 404 no such route or name, 405 wrong method
    std::string why;  // Refused: as telvis-ctl says it
};
ApiRoute ParseApiRoute(bool post, std::string_view path, const std::string* number);

// The same for a whole request: `query` is the URL's query as it came (without its "?"). A
// hold takes "ms" and a step "n", once; an action given any other parameter, or one of those
// twice ("?n=5&n=7", "?count=5", "?N=5"), is refused (400), so that nothing is done that was not
// meant. A read (GET) takes what it is given.
ApiRoute ParseApiRequest(bool post, std::string_view path, std::string_view query);

// A refusal or failure as the API answers it: {"ok":false,"error":ERROR,"reason":REASON}.
QByteArray Failed(const std::string& error, const std::string& reason);

// The names the routes take, as JSON (GET /api/v1/controls).
QByteArray ControlsJson();

class Api : public QObject {
public:
    Api(ui::OperationQueue& queue, const QByteArray& token, QObject* parent = nullptr);

    // Answers a request whose path begins with /api/, now or when its action has ended; one
    // request per connection, which is closed after the answer. Past the queue's bound on the
    // actions waiting from one address, or from all (OperationQueue::BoundOf), it is answered
    // at once: 409 when the panel waits for its operator, else 429.
    void Handle(const QHttpServerRequest& request, QTcpSocket* socket);

private:
    ui::OperationQueue& queue_;
    QByteArray token_;
    quint64 next_client_ = 1;
};

}  // namespace telvis::web
