// The browsers' token: made anew for each run, kept in a private file when asked, compared in
// a time that does not tell where a guess went wrong.
#include "web/access_token.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <fstream>
#include <set>

using telvis::web::NewToken;
using telvis::web::SameToken;
using telvis::web::TokenFromFile;

TEST(AccessToken, NewTokensAreLongAndDifferent) {
    std::set<QByteArray> seen;
    for (int i = 0; i < 100; ++i) {
        const QByteArray token = NewToken();
        // 256 bits are 32 bytes, and base64url without padding writes them in ceil(32 × 4 / 3) =
        // 43 characters.
        EXPECT_EQ(token.size(), 43);  // 256 bits in base64url
        // insert's second member is false for a value already in the set, so any repeat among the
        // 100 tokens fails here.
        EXPECT_TRUE(seen.insert(token).second);
    }
}

TEST(AccessToken, FileIsMadePrivateWhenMissingAndReadBackTheSame) {
    QTemporaryDir dir;
    const QString path = dir.filePath("token");
    // The fresh temporary directory has no such file, so this call has to create it.
    const QByteArray made = TokenFromFile(path);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // Masking with 0777 keeps only the permission bits and drops the file-type bits that st_mode
    // also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The file now exists, so this call reads it back instead of making a new token.
    EXPECT_EQ(TokenFromFile(path), made);
}

TEST(AccessToken, FileIsRefusedUnlessPrivateAndWellFormed) {
    struct Case {
        const char* what;
        const char* content;
        mode_t mode;
        bool link;
        bool accepted;
    };
    const Case cases[] = {
        {"a token and a line end, 0600", "abcdefghijklmnop_-0123\n", 0600, false, true},
        {"the same, 0400", "abcdefghijklmnop_-0123", 0400, false, true},
        {"readable by the group", "abcdefghijklmnop_-0123\n", 0640, false, false},
        {"readable by all", "abcdefghijklmnop_-0123\n", 0644, false, false},
        {"a symbolic link to a private file", "abcdefghijklmnop_-0123\n", 0600, true, false},
        {"too short", "abc\n", 0600, false, false},
        {"a blank inside", "abcdefghij klmnopqrst\n", 0600, false, false},
        {"two lines", "abcdefghijklmnopqrst\nabcdefghijklmnopqrst\n", 0600, false, false},
        {"empty", "", 0600, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const std::string file = dir.filePath("real").toStdString();
        // The temporary stream is flushed and closed at the end of this statement, before chmod
        // runs.
        std::ofstream(file) << c.content;
        ::chmod(file.c_str(), c.mode);
        std::string given = file;
        // The link's target is itself 0600, so a refusal in that case can only come from the link.
        if (c.link) {
            given = dir.filePath("link").toStdString();
            ASSERT_EQ(::symlink(file.c_str(), given.c_str()), 0);
        }
        if (c.accepted) {
            // An accepted token comes back without its line end, e.g. "abcdefghijklmnop_-0123\n"
            // gives its 22 characters.
            EXPECT_EQ(TokenFromFile(QString::fromStdString(given)),
                      QByteArray(c.content).trimmed());
        } else {
            EXPECT_THROW(TokenFromFile(QString::fromStdString(given)), std::runtime_error);
        }
    }
}

TEST(AccessToken, SameTokenOnlyForTheWholeToken) {
    const QByteArray token = "0123456789abcdefghij";
    EXPECT_TRUE(SameToken(token, token));
    // Each candidate is empty, one character short, one character long, wrong in its first
    // character, or differs only by the case of its last.
    for (const char* other : {"", "0123456789abcdefghi", "0123456789abcdefghijk",
                              "x123456789abcdefghij", "0123456789abcdefghiJ"}) {
        EXPECT_FALSE(SameToken(other, token)) << other;
    }
    EXPECT_FALSE(SameToken("", ""));  // no token admits nobody
}
