#include "web/api.h"

#include <QHostAddress>
#include <QHttpServerRequest>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <optional>
#include <vector>

#include "panel/action.h"
#include "run/operation_queue.h"
#include "web/access_token.h"

namespace telvis::web {

namespace {

constexpr std::string_view kPrefix = "/api/v1/";

// The routes that act, by the request they are; each takes the path's further segments as its
// words, hold its "ms" and step its "n" too.
constexpr std::string_view kActions[] = {"press", "recall", "save", "level", "gain",
                                         "port",  "beep",   "hold", "step",  "set"};

ApiRoute Refused(int status, std::string why) {
    ApiRoute route;
    route.status = status;
    route.why = std::move(why);
    return route;
}

// A path segment that can be a word of a request: printable, no blank, nothing the grammar
// would split or a line would end at.
bool WordLike(std::string_view segment) {
    if (segment.empty() || segment.size() > 64) return false;
    for (char c : segment) {
        if (c <= ' ' || c > '~') return false;
    }
    return true;
}

const char* StatusLine(int status) {
    switch (status) {
        case 200:
            return "200 OK";
        case 400:
            return "400 Bad Request";
        case 401:
            return "401 Unauthorized";
        case 404:
            return "404 Not Found";
        case 405:
            return "405 Method Not Allowed";
        case 409:
            return "409 Conflict";
        case 429:
            return "429 Too Many Requests";
        default:
            return "502 Bad Gateway";
    }
}

QByteArray Header(const QHttpServerRequest& request, QByteArrayView name) {
    for (const auto& [key, value] : request.headers()) {
        if (QByteArrayView(key).compare(name, Qt::CaseInsensitive) == 0) return value.trimmed();
    }
    return {};
}

const QByteArray kOk = "{\"ok\":true}";

// The answer, and the end of the connection.
void Answer(QTcpSocket* socket, int status, const QByteArray& json, const char* allow = nullptr) {
    QByteArray head = QByteArray("HTTP/1.1 ") + StatusLine(status) +
                      "\r\nContent-Type: application/json\r\nContent-Length: " +
                      QByteArray::number(json.size() + 1) +
                      "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n";
    if (status == 401) head += "WWW-Authenticate: Bearer realm=\"telvis\"\r\n";
    if (allow) head += QByteArray("Allow: ") + allow + "\r\n";
    socket->write(head + "Connection: close\r\n\r\n" + json + '\n');
    socket->disconnectFromHost();
}

}  // namespace

QByteArray Failed(const std::string& error, const std::string& reason) {
    const QJsonObject o{{"ok", false},
                        {"error", QString::fromStdString(error)},
                        {"reason", QString::fromStdString(reason)}};
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

ApiRoute ParseApiRoute(bool post, std::string_view path, const std::string* number) {
    if (path.substr(0, kPrefix.size()) != kPrefix) return Refused(404, "no such route");
    std::vector<std::string_view> segments;
    for (std::string_view rest = path.substr(kPrefix.size());;) {
        const size_t slash = rest.find('/');
        segments.push_back(rest.substr(0, slash));
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    for (std::string_view s : segments) {
        if (!WordLike(s)) return Refused(404, "no such route");
    }
    const std::string_view verb = segments[0];
    const bool state = segments.size() == 1 && verb == "state";
    const bool controls = segments.size() == 1 && verb == "controls";
    if (state || controls) {
        if (post) return Refused(405, "GET " + std::string(path));
        ApiRoute route;
        route.kind = controls ? ApiRoute::Kind::Controls : ApiRoute::Kind::Action;
        route.action.kind = Action::Kind::State;
        return route;
    }
    bool acts = false;
    for (std::string_view a : kActions) acts = acts || a == verb;
    if (!acts) return Refused(404, "no such route");
    if (!post) return Refused(405, "POST " + std::string(path));
    std::string line;
    for (std::string_view s : segments) (line += s) += ' ';
    if (verb == "hold") {
        if (!number) return Refused(400, "usage: POST /api/v1/hold/ARROW?ms=N");
        if (!WordLike(*number)) {
            return Refused(400, "usage: hold ARROW MS, MS from 1 to " + std::to_string(kMaxHoldMs));
        }
        line += *number;
    }
    if (verb == "step" && number) {
        if (!WordLike(*number)) {
            return Refused(400, "usage: step ARROW [N], N from 1 to " + std::to_string(kMaxSteps));
        }
        line += *number;
    }
    std::string why;
    RequestFault fault = RequestFault::Malformed;
    const std::optional<Action> action = ParseAction(line, &why, &fault);
    if (!action) return Refused(fault == RequestFault::Unknown ? 404 : 400, why);
    ApiRoute route;
    route.kind = ApiRoute::Kind::Action;
    route.action = *action;
    return route;
}

ApiRoute ParseApiRequest(bool post, std::string_view path, std::string_view query) {
    // The one parameter a route takes: a hold's "ms", a step's "n"; none for the others.
    const std::string_view route = path.substr(0, kPrefix.size()) == kPrefix
                                       ? path.substr(kPrefix.size())
                                       : std::string_view();
    const char* key = route.rfind("hold/", 0) == 0   ? "ms"
                      : route.rfind("step/", 0) == 0 ? "n"
                                                     : nullptr;
    std::optional<std::string> number;
    std::string fault;
    const QUrlQuery items(QString::fromUtf8(query.data(), static_cast<qsizetype>(query.size())));
    for (const auto& [name, value] : items.queryItems(QUrl::FullyDecoded)) {
        const std::string given = name.toStdString();
        if (key == nullptr || given != key) {
            if (fault.empty()) {
                fault = "unknown query parameter" +
                        (WordLike(given) ? " '" + given + "'" : std::string()) +
                        (key == nullptr ? std::string("; this route takes none")
                                        : std::string("; this route takes only '") + key + "'");
            }
        } else if (number) {
            if (fault.empty()) fault = std::string("query parameter '") + key + "' given twice";
        } else {
            number = value.toStdString();
        }
    }
    ApiRoute parsed = ParseApiRoute(post, path, number ? &*number : nullptr);
    // A route or method that does not exist is that first; a read takes what it is given. An
    // action with a parameter it does not take, or its own twice, is done not at all: the
    // parameter would be ignored or one of two values chosen, neither what the caller meant.
    if (fault.empty() || !post || parsed.status == 404 || parsed.status == 405) return parsed;
    return Refused(400, fault);
}

QByteArray ControlsJson() {
    QJsonArray controls, arrows;
    for (const ControlName& c : ControlNames()) {
        controls.append(
            QJsonObject{{"name", QLatin1String(c.name)}, {"caption", QLatin1String(c.Listed())}});
    }
    for (const ArrowName& a : ArrowNames()) arrows.append(QLatin1String(a.name));
    const QJsonObject o{{"controls", controls},
                        {"arrows", arrows},
                        {"levels", QJsonArray{"graticule", "vertical", "phase"}},
                        {"gains", QJsonArray{"left", "right"}}};
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

Api::Api(ui::OperationQueue& queue, const QByteArray& token, QObject* parent)
    : QObject(parent), queue_(queue), token_(token) {}

void Api::Handle(const QHttpServerRequest& request, QTcpSocket* socket) {
    // One request per connection: what the caller sends after it is dropped unread, so that
    // answers that come later go out in the order of their requests, and so that the caller's
    // end is seen (and its hold let go) however much it sent.
    QObject::disconnect(socket, &QIODevice::readyRead, nullptr, nullptr);
    socket->skip(socket->bytesAvailable());
    connect(socket, &QIODevice::readyRead, socket,
            [socket] { socket->skip(socket->bytesAvailable()); });

    // Only the token, shown on purpose: a browser adds no Authorization header of its own to
    // another site's request, so no page can make a visitor's browser press buttons.
    const QByteArray authorization = Header(request, "authorization");
    const bool bearer = authorization.size() > 7 &&
                        authorization.first(7).compare("Bearer ", Qt::CaseInsensitive) == 0 &&
                        SameToken(authorization.mid(7).trimmed(), token_);
    if (!bearer) {
        Answer(socket, 401,
               Failed("unauthorized",
                      "the API needs the header Authorization: Bearer TOKEN, "
                      "with the token of the panel's run"));
        return;
    }

    const bool post = request.method() == QHttpServerRequest::Method::Post;
    const bool get = request.method() == QHttpServerRequest::Method::Get;
    const QUrl url = request.url();
    ApiRoute route = ParseApiRequest(post, url.path(QUrl::FullyDecoded).toStdString(),
                                     url.query(QUrl::FullyEncoded).toStdString());
    if (!post && !get && route.kind != ApiRoute::Kind::Refused) {
        route = Refused(405, "GET or POST");
    }
    if (route.kind == ApiRoute::Kind::Refused) {
        const char* error = route.status == 404   ? "not found"
                            : route.status == 405 ? "method not allowed"
                                                  : "malformed";
        Answer(socket, route.status, Failed(error, route.why),
               route.status == 405 ? (post ? "GET" : "POST") : nullptr);
        return;
    }
    if (route.kind == ApiRoute::Kind::Controls) {
        Answer(socket, 200, ControlsJson());
        return;
    }

    // A caller may have only a few actions waiting (the queue's bound, by its address).
    const QHostAddress peer = socket->peerAddress();
    bool v4 = false;
    const quint32 ipv4 = peer.toIPv4Address(&v4);
    const std::string from = (v4 ? QHostAddress(ipv4).toString() : peer.toString()).toStdString();
    const quint64 client = next_client_++;
    // A caller gone in the middle of its hold releases it at once.
    connect(socket, &QAbstractSocket::disconnected, this,
            [this, client] { queue_.Release(Origin::Api, client); });
    const QPointer<QTcpSocket> caller(socket);
    const QPointer<Api> self(this);
    auto done = [self, caller,
                 state = route.action.kind == Action::Kind::State](const Outcome& outcome) {
        if (!self) return;
        // Gone meanwhile: the action ran all the same.
        if (!caller || caller->state() != QAbstractSocket::ConnectedState) return;
        if (outcome.ok && !state && !outcome.text.empty()) {
            // Done, with a word about it (a recall of an empty memory).
            const QJsonObject o{{"ok", true}, {"note", QString::fromStdString(outcome.text)}};
            Answer(caller, 200, QJsonDocument(o).toJson(QJsonDocument::Compact));
        } else if (outcome.ok) {
            Answer(caller, 200,
                   state ? QByteArray::fromStdString(StateJson(self->queue_.View())) : kOk);
        } else if (outcome.title == "NOT DONE") {
            // Not run: the panel waits for its operator (or has closed).
            Answer(caller, 409, Failed(outcome.title, outcome.reason));
        } else {
            Answer(caller, 502, Failed(outcome.title, outcome.reason));
        }
    };
    // Queued from the next pass of the event loop, not from inside the socket's signal: a hold
    // run from there would never hear that its caller has gone.
    QTimer::singleShot(0, this, [this, caller, client, from, action = route.action, done] {
        // Gone before its turn: nothing asked, nothing done.
        if (!caller || caller->state() != QAbstractSocket::ConnectedState) return;
        if (queue_.Enqueue(Origin::Api, action, done, client, from) != 0) return;
        const std::string awaited = queue_.Awaiting();
        if (!awaited.empty()) {
            Answer(caller, 409, Failed("NOT DONE", awaited));
        } else {
            Answer(caller, 429, Failed("NOT DONE", "too many requests waiting"));
        }
    });
}

}  // namespace telvis::web
