// The one judge of what a caller's request heads are, before the HTTP server reads them: a
// head is taken only in the plain form every browser sends (CR LF line ends, no folded lines,
// no header that matters given twice, no body), so that the HTTP server and the WebSocket
// server, each with a parser of its own, read the same head we screened.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QSet>

namespace telvis::web {

class HeadScreen {
public:
    enum class Verdict {
        More,      // every byte so far belongs to well-formed heads
        Upgrade,   // a whole head asking for an upgrade has come; what follows is not a head
        Bad,       // a malformed head: the caller is answered 400
        TooLarge,  // a head longer than its bound: answered 431
    };

    explicit HeadScreen(qsizetype max_head) : max_head_(max_head) {}

    // Looks at the next bytes of the connection, each once and in order. Once the verdict is
    // no longer More it stays.
    Verdict Feed(QByteArrayView bytes);
    // Some of a head has come, and not its end.
    bool InHead() const { return size_ > 0; }
    // What was wrong, for the answer.
    const QByteArray& Why() const { return why_; }

private:
    void Fail(Verdict verdict, const char* why);
    void EndLine();
    void RequestLine();
    void HeaderLine();

    const qsizetype max_head_;
    Verdict verdict_ = Verdict::More;
    QByteArray why_;
    QByteArray line_;
    qsizetype size_ = 0;  // bytes of this head so far
    bool cr_ = false;     // the last byte was a CR
    bool request_line_ = false;
    bool upgrade_ = false;
    QSet<QByteArray> seen_;  // names of the headers that may come once
};

}  // namespace telvis::web
