/*
 * Provides the API's bearer secret and compares a presented token with it. The secret is either
 * freshly random or kept in a file, and the file is made with a new token when it is absent. Each
 * problem with the file throws std::runtime_error through Fail, naming the path and the reason.
 */
#include "web/access_token.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QRandomGenerator>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace telvis::web {

namespace {

constexpr qsizetype kShortest = 16;
constexpr qsizetype kLongest = 256;

bool TokenCharacters(const QByteArray& token) {
    for (char c : token) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

[[noreturn]] void Fail(const QString& path, const std::string& why) {
    throw std::runtime_error("the token file " + QFile::encodeName(path).toStdString() + " " + why);
}

}  // namespace

QByteArray NewToken() {
    quint32 words[8];
    QRandomGenerator::system()->fillRange(words);
    return QByteArray(reinterpret_cast<const char*>(words), sizeof words)
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray TokenFromFile(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    // O_NOFOLLOW: a link planted in the token's place is refused rather than followed.
    int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // Only a missing file is created. O_EXCL on this second open makes it fail, rather than reuse
    // a file that appeared in between, and that failure is thrown.
    if (fd < 0 && errno == ENOENT) {
        const QByteArray token = NewToken();
        fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) Fail(path, std::string("cannot be made: ") + std::strerror(errno));
        const QByteArray line = token + '\n';
        const bool written = ::write(fd, line.constData(), static_cast<size_t>(line.size())) ==
                             static_cast<ssize_t>(line.size());
        // errno is saved before close, which may change it, so the message reports the write's own
        // error.
        const int error = errno;
        ::close(fd);
        if (!written) Fail(path, std::string("cannot be written: ") + std::strerror(error));
        return token;
    }
    if (fd < 0) Fail(path, std::string("cannot be read: ") + std::strerror(errno));
    struct stat st {};
    // O_NONBLOCK on the read open keeps a FIFO in the token's place from blocking the open. fstat
    // then refuses it, as it refuses any file that is not regular.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        Fail(path, "is not a regular file");
    }
    if ((st.st_mode & 077) != 0 || st.st_uid != ::geteuid()) {
        ::close(fd);
        Fail(path, "must be the user's own with mode 0600 (chmod 600 FILE)");
    }
    // There is room for the longest token, a CR LF and one byte more. A file of 259 bytes or more
    // reads 259, leaves at least 257 after chopping, and fails the length check instead of being
    // cut short.
    char buffer[kLongest + 3];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (got < 0) Fail(path, std::string("cannot be read: ") + std::strerror(errno));
    QByteArray token(buffer, got);
    if (token.endsWith('\n')) token.chop(1);
    if (token.endsWith('\r')) token.chop(1);
    if (token.size() < kShortest || token.size() > kLongest || !TokenCharacters(token)) {
        Fail(path, "must hold one token of 16 to 256 characters from A-Z a-z 0-9 - _");
    }
    return token;
}

bool SameToken(const QByteArray& given, const QByteArray& token) {
    // Every byte of the longer one is looked at, whatever matched before.
    unsigned char differ = given.size() == token.size() ? 0 : 1;
    const qsizetype n = std::max(given.size(), token.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char a = i < given.size() ? given[i] : 0;
        const char b = i < token.size() ? token[i] : 0;
        differ |= static_cast<unsigned char>(a ^ b);
    }
    // An empty kept token never matches, not even an empty given one.
    return differ == 0 && !token.isEmpty();
}

}  // namespace telvis::web
