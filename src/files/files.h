// The files the panel keeps, as the system holds them: a regular file read from its start
// without ever waiting, a file written whole and put in place of the old one in one step (a
// full disk leaves the old one as it was), and the claim that keeps one panel per data folder.
// One header, one implementation per system (posix/, win32/); the bytes on the disk are the
// same on every system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace telvis::files {

// A file that could not be read or written; what() is the system's reason ("No space left on
// device", "not a regular file").
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr const char* kNotRegular = "not a regular file";
inline constexpr const char* kLink = "a symbolic link, which a record may not be";

// Whether a symbolic link in a file's place is followed. A record never is: its file must be
// the folder's own, or a link could make the panel read or replace any file its user may
// write. A file that is only read (the help text, the ports file) may be a link.
enum class Links { Follow, Refuse };

// At most `limit` bytes from the start of the file at `path`; nothing when no file has that
// name. Only a regular file is opened: anything else (a folder, a named pipe, a device) fails
// with kNotRegular at once, never waits, never moves a terminal's modem lines; a link fails
// with kLink unless `links` follows it.
std::optional<std::vector<uint8_t>> ReadStart(const std::filesystem::path& path, size_t limit,
                                              Links links = Links::Refuse);

// Writes `bytes` over the start of the file at `path`, made when missing. The old file's bytes
// beyond them are kept. The new contents go to a file of their own beside the old one, which
// is replaced only once they are all on the disk; an old file more than kTailCopyLimit bytes
// longer than `bytes` is written in place instead, its first bytes only, so that a write costs
// the same whatever the old file's size. A symbolic link in the file's place fails with kLink
// and is left as it is.
inline constexpr size_t kTailCopyLimit = 64 * 1024;
void WriteStart(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// Replaces the whole file at `path` (the file itself, not a link to it) with `text`, in one
// step as WriteStart does; an old file's permissions are kept.
void Replace(const std::filesystem::path& path, std::string_view text);

// Why the panel may not keep its records in `folder`, in a sentence; empty when it may. A folder
// that belongs to another user, or that others may write to, is refused: its owner, or anyone,
// could put a record or a link in it that the panel would read or replace with its user's
// rights.
std::string ForeignFolder(const std::filesystem::path& folder);

// The claim on a data folder that keeps a second panel out of it: held while the object
// lives, let go by the system when the program ends however it ends.
class FolderLock {
public:
    virtual ~FolderLock() = default;
};

// Takes the claim on `folder` (made when missing) through the file `name` in it: nothing when
// another program holds it; throws FileError when the file cannot be made or opened.
std::unique_ptr<FolderLock> LockFolder(const std::filesystem::path& folder,
                                       const std::string& name);

}  // namespace telvis::files
