// The records: a memory saved or recalled, the help text read, and a file operation's failure
// reported.
#include "panel/panel_parts.h"

namespace telvis {

namespace {

constexpr const char* kFileTitle = "FILE ERROR";

}  // namespace

// Runs the operation and reports only a StorageError: the box gets the upper-case text, the
// failure record gets a lower-case reason. Any other exception passes on to the caller.
bool Panel::FileOperation(const char* verb, const std::string& file,
                          const std::function<void()>& operation,
                          const std::filesystem::path& folder, const std::string& detail) {
    try {
        operation();
        return true;
    } catch (const StorageError& e) {
        ReportFileError(std::string("CAN'T ") + verb + " THE FILE " + file + "\n" + e.reason(),
                        folder, std::string("can't ") + verb + " " + file + ": " + e.reason(),
                        detail);
        return false;
    }
}

std::string Panel::StartAfresh(const std::string& file) const {
    return "The panel leaves " + (files_.folder() / file).string() +
           " as it is and never writes over it: remove or restore the file to start afresh.";
}

void Panel::ReportFileError(const std::string& what, const std::filesystem::path& folder,
                            std::string reason, const std::string& detail) {
    // An empty folder means the panel's own records folder.
    const std::string text =
        what + "\nIN THE FOLDER " + (folder.empty() ? files_.folder() : folder).string();
    // With no reason given, the message itself serves, its line breaks turned into spaces.
    if (reason.empty()) {
        reason = what;
        std::replace(reason.begin(), reason.end(), '\n', ' ');
    }
    Failed(kFileTitle, text, detail, std::move(reason));
    window_.Beep();
    window_.Critical(kFileTitle, text, detail);
}

void Panel::SaveMemory(int n) {
    // Only memories 1 to 8 exist; any other number does nothing.
    if (Refuses() || n < 1 || n > 8) return;
    FileOperation("WRITE", MemoryFile(n), [&] { files_.WriteRecord(MemoryFile(n), state); });
}

void Panel::RecallMemory(int n) {
    if (Refuses() || n < 1 || n > 8) return;
    // If the read fails and no byte leaves, the state it may have partly filled is put back.
    Undo undo(*this);
    // Cleared first, so that a failed read leaves it false.
    recalled_empty = false;
    bool read = false;
    if (!FileOperation("READ", MemoryFile(n),
                       [&] { read = files_.ReadRecord(MemoryFile(n), state); })) {
        return;
    }
    recalled_empty = !read;
    // A memory that brings a port with a device runs the start-up still owed, gains first.
    if (!StartIfOwed()) TransmitAll();
}

std::string Panel::ReadHelp(const std::filesystem::path& path) {
    std::string text;
    // The help file's own folder is named in the error, not the records folder; on failure the
    // text returned is empty.
    FileOperation(
        "READ", path.filename().string(), [&] { text = ReadHelpText(path); }, path.parent_path());
    return text;
}

}  // namespace telvis
