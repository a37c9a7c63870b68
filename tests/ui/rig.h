// A whole panel for a test: a temporary data folder, a pseudo-terminal as COM1, the real
// serial layer, the real windows, and a reader that gathers what reaches the line while the
// event loop runs (so a held arrow can stream without filling the terminal's buffer).
#pragma once

#include <QSocketNotifier>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <utility>
#include <vector>

#include "link/port_map.h"
#include "link/posix/posix_port.h"
#include "support/fakes.h"  // ExampleState()
#include "support/pty.h"
#include "ui/program.h"

namespace telvis::test {

struct Message {
    QString title;
    QString text;
    bool operator==(const Message&) const = default;
};

class UiRig {
public:
    // With `com1_chosen` false, the pseudo-terminal is COM1's default (given as the default
    // is), a device nobody chose: what reaches it is what would reach /dev/ttyS0.
    explicit UiRig(bool com1_chosen = true);
    ~UiRig();

    std::filesystem::path Folder() const { return dir_.path().toStdString(); }
    RecordFiles& files() { return files_; }
    // COM1 the pseudo-terminal, COM2..COM4 absent, all chosen (but COM1 as constructed).
    PortMap& map() { return map_; }
    const std::string& PtyPath() const { return pty_.slave_path(); }
    // Makes the program (not yet started); the installed help text is `installed_help`.
    ui::Program& Make(const std::filesystem::path& installed_help = {},
                      ui::Program::Mode mode = ui::Program::Mode::Windowed);
    ui::Program& Start();  // Make, start-up, main window shown
    ui::Program& program() { return *program_; }

    // Every byte that reached the far end of COM1 so far.
    const std::vector<int>& Line() const { return line_; }
    // The bytes gathered so far, and forgets them.
    std::vector<int> TakeLine();
    // Waits, with a bound, until `count` bytes have arrived; returns the first `count`.
    std::vector<int> WaitLine(size_t count);
    // Hands the far end of COM1 to another reader (a paced one): the rig stops reading it.
    int HandOverLine();

    std::vector<Message> messages;
    std::vector<QString> details;  // the detailed text of each message, in the same order
    int beeps = 0;

private:
    void Drain();
    static PortMap DefaultingTo(const std::string& com1);

    QTemporaryDir dir_;
    Pty pty_;
    PortMap map_{DefaultingTo(pty_.slave_path())};
    std::shared_ptr<NetSession> session_ = std::make_shared<NetSession>();
    PosixPortControl port_{map_, session_};
    PosixRawDevice raw_{map_, session_};
    RecordFiles files_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::vector<int> line_;
    std::unique_ptr<ui::Program> program_;
};

// Lets the event loop run until the queue has run everything handed to it, for at most
// `bound_ms`; false when it has not.
inline bool WaitIdle(ui::OperationQueue& queue, int bound_ms = 30000) {
    return QTest::qWaitFor([&] { return queue.Idle(); }, bound_ms);
}

// The full-state transmission of `state` as it reaches the line.
std::vector<int> FullState(const PanelState& state);

}  // namespace telvis::test
