/*
 * Screens a client's bytes before they are handed on. HeadScreen reads request heads one byte at a
 * time: Feed checks characters and gathers a line, and EndLine passes a head's first line to
 * RequestLine and later ones to HeaderLine. An empty line ends the head and resets the per-head
 * state, so another head may follow. Once a head fails, grows too large or asks for an upgrade,
 * the verdict sticks. FrameScreen walks masked WebSocket frames and skips their payloads.
 */
#include "web/head_screen.h"

#include <QList>
#include <algorithm>

namespace telvis::web {

namespace {

// The headers whose meaning depends on which of two copies a parser takes.
bool Once(const QByteArray& name) {
    static const QSet<QByteArray> once = {"host",
                                          "upgrade",
                                          "connection",
                                          "origin",
                                          "authorization",
                                          "content-length",
                                          "transfer-encoding",
                                          "sec-websocket-key",
                                          "cookie",
                                          "sec-websocket-version",
                                          "sec-websocket-protocol"};
    return once.contains(name);
}

// A token character of a method or header name.
bool TokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool Token(QByteArrayView text) {
    if (text.isEmpty()) return false;
    for (char c : text) {
        if (!TokenChar(c)) return false;
    }
    return true;
}

// Whether a Connection header's list names "upgrade".
bool NamesUpgrade(const QByteArray& value) {
    // Each comma-separated item is compared trimmed and without regard to case, so "keep-alive,
    // Upgrade" counts.
    for (const QByteArray& item : value.split(',')) {
        if (item.trimmed().compare("upgrade", Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

}  // namespace

void HeadScreen::Fail(Verdict verdict, const char* why) {
    verdict_ = verdict;
    why_ = why;
}

HeadScreen::Verdict HeadScreen::Feed(QByteArrayView bytes) {
    for (char c : bytes) {
        // Once the verdict leaves More, the remaining bytes and later calls consume nothing and
        // return it again.
        if (verdict_ != Verdict::More) break;
        // size_ counts every byte of the current head, CR LF included, and is reset at each head's
        // end, so the limit holds per head.
        if (++size_ > max_head_) {
            Fail(Verdict::TooLarge, "request too large");
            break;
        }
        if (cr_) {
            cr_ = false;
            if (c != '\n') {
                Fail(Verdict::Bad, "a CR that does not end a line");
                break;
            }
            EndLine();
            continue;
        }
        if (c == '\r') {
            cr_ = true;
        } else if (c == '\n') {
            Fail(Verdict::Bad, "a line that ends in LF alone, not CR LF");
        } else if (line_.isEmpty() && request_line_ && (c == ' ' || c == '\t')) {
            Fail(Verdict::Bad, "a folded header line");
        } else if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) {
            Fail(Verdict::Bad, "a control character");
        } else {
            line_.append(c);
        }
    }
    return verdict_;
}

void HeadScreen::EndLine() {
    if (!line_.isEmpty()) {
        request_line_ ? HeaderLine() : RequestLine();
        line_.clear();
        return;
    }
    if (!request_line_) {
        Fail(Verdict::Bad, "an empty line where a request should begin");
        return;
    }
    // The head's end.
    const bool upgrade = upgrade_;
    ++heads_;
    // last_head_ keeps the finished head's length: "GET / HTTP/1.1" then CR LF CR LF gives 14 + 2
    // + 2 = 18.
    last_head_ = size_;
    size_ = 0;
    lines_ = 0;
    request_line_ = false;
    upgrade_ = false;
    seen_.clear();
    // upgrade_ is read before the reset clears it. A head without an upgrade leaves the verdict at
    // More for the next head.
    if (upgrade) verdict_ = Verdict::Upgrade;
}

void HeadScreen::RequestLine() {
    const QList<QByteArray> parts = line_.split(' ');
    // Parts are split on single spaces, so two spaces between parts make four parts and fail.
    if (parts.size() != 3 || !Token(parts[0]) || parts[1].isEmpty() ||
        (parts[2] != "HTTP/1.1" && parts[2] != "HTTP/1.0")) {
        Fail(Verdict::Bad, "a malformed request line");
        return;
    }
    request_line_ = true;
    // A tunnel is a way out of HTTP as an upgrade is.
    if (parts[0] == "CONNECT") upgrade_ = true;
}

void HeadScreen::HeaderLine() {
    if (++lines_ > max_lines_) {
        Fail(Verdict::TooLarge, "too many header lines");
        return;
    }
    const qsizetype colon = line_.indexOf(':');
    // colon is -1 when there is no colon and 0 when the name is empty. A blank before the colon
    // fails Token.
    if (colon <= 0 || !Token(QByteArrayView(line_).first(colon))) {
        Fail(Verdict::Bad, "a malformed header line");
        return;
    }
    const QByteArray name = line_.left(colon).toLower();
    const QByteArray value = line_.mid(colon + 1).trimmed();
    if (Once(name)) {
        if (seen_.contains(name)) {
            Fail(Verdict::Bad, "a header given twice");
            return;
        }
        seen_.insert(name);
    }
    // Only GET is served, and never with a body: a body's bytes would be read as heads.
    if (name == "transfer-encoding" || (name == "content-length" && value != "0")) {
        Fail(Verdict::Bad, "a request with a body");
        return;
    }
    if (name == "upgrade" || (name == "connection" && NamesUpgrade(value))) upgrade_ = true;
}

bool FrameScreen::Feed(QByteArrayView bytes) {
    qsizetype i = 0;
    while (!bad_ && i < bytes.size()) {
        if (in_payload_) {
            // Payload bytes are skipped, not kept, and a payload may span several calls.
            const quint64 take = std::min<quint64>(payload_, quint64(bytes.size() - i));
            payload_ -= take;
            i += qsizetype(take);
            fed_ += take;
        } else {
            head_.append(bytes[i++]);
            ++fed_;
            if (head_.size() < 2) continue;
            const auto second = static_cast<unsigned char>(head_[1]);
            // Bit 0x80 of the second byte is the mask bit; without it the frame is refused.
            if (!(second & 0x80)) {
                bad_ = true;  // not masked
                break;
            }
            // A length code of 126 or 127 means 2 or 8 further big-endian length bytes. The head
            // also needs 4 mask bytes, so code 126 waits for 8 head bytes.
            const int size_bytes = (second & 0x7f) == 126 ? 2 : (second & 0x7f) == 127 ? 8 : 0;
            if (head_.size() < 2 + size_bytes + 4) continue;
            quint64 size = second & 0x7f;
            if (size_bytes) {
                size = 0;
                for (int b = 0; b < size_bytes; ++b) {
                    size = (size << 8) | static_cast<unsigned char>(head_[2 + b]);
                }
            }
            if (size > max_payload_) {
                bad_ = true;
                break;
            }
            head_.clear();
            payload_ = size;
            in_payload_ = true;
        }
        // A zero-length payload ends its frame at once. whole_ then marks how many of the bytes
        // fed so far make up complete frames.
        if (in_payload_ && payload_ == 0) {
            in_payload_ = false;
            whole_ = fed_;
        }
    }
    return !bad_;
}

}  // namespace telvis::web
