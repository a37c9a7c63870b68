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
        TooLarge,  // a head longer than its bound, or with more lines: answered 431
    };

    // `max_lines` bounds the header lines of one head, below what the HTTP and the WebSocket
    // servers take: a head they would cut short or read apart is refused here instead.
    HeadScreen(qsizetype max_head, int max_lines) : max_head_(max_head), max_lines_(max_lines) {}

    // Looks at the next bytes of the connection, each once and in order. Once the verdict is
    // no longer More it stays.
    Verdict Feed(QByteArrayView bytes);
    // Some of a head has come, and not its end.
    bool InHead() const { return size_ > 0; }
    // Whole heads so far, and the size of the last one (its final CR LF included).
    quint64 Heads() const { return heads_; }
    qsizetype LastHead() const { return last_head_; }
    // What was wrong, for the answer.
    const QByteArray& Why() const { return why_; }

private:
    void Fail(Verdict verdict, const char* why);
    void EndLine();
    void RequestLine();
    void HeaderLine();

    const qsizetype max_head_;
    const int max_lines_;
    Verdict verdict_ = Verdict::More;
    QByteArray why_;
    QByteArray line_;
    qsizetype size_ = 0;  // bytes of this head so far
    int lines_ = 0;       // its header lines so far
    quint64 heads_ = 0;
    qsizetype last_head_ = 0;
    bool cr_ = false;  // the last byte was a CR
    bool request_line_ = false;
    bool upgrade_ = false;
    QSet<QByteArray> seen_;  // names of the headers that may come once
};

// What a WebSocket's client sends after its upgrade, frame by frame: every frame must come
// masked, and none may be longer than `max_payload`.
class FrameScreen {
public:
    explicit FrameScreen(quint64 max_payload) : max_payload_(max_payload) {}

    // Looks at the next bytes, each once and in order; false once a frame broke the rules.
    bool Feed(QByteArrayView bytes);
    // How many of the bytes fed so far make whole frames (the rest begin the next one).
    quint64 Whole() const { return whole_; }

private:
    const quint64 max_payload_;
    bool bad_ = false;
    quint64 fed_ = 0;
    quint64 whole_ = 0;
    QByteArray head_;      // the frame's head so far, up to its mask
    quint64 payload_ = 0;  // payload bytes still to come
    bool in_payload_ = false;
};

}  // namespace telvis::web
