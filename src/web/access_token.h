// The secret a browser must show before the panel serves it anything: a new random token for
// every run, or one kept in a file that only its owner may read.
#pragma once

#include <QByteArray>
#include <QString>

namespace telvis::web {

// 32 random bytes from the system's generator, as 43 characters of base64url (no padding).
QByteArray NewToken();

// The token kept in `path`. A missing file is made, mode 0600, holding a new token. The file
// must be a regular file that only its owner can read or write (no group or other bits) and
// must hold one token of 16 to 256 characters from A-Z a-z 0-9 - _ (a line end may follow).
// Throws std::runtime_error with the reason.
QByteArray TokenFromFile(const QString& path);

// Whether `given` is `token`, in a time that does not depend on where they differ.
bool SameToken(const QByteArray& given, const QByteArray& token);

}  // namespace telvis::web
