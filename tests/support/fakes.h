// Recording fakes of the panel's three seams. Every call lands, in order, in one log, so a test
// can assert an order such as "colour, then text, then the byte".
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "link/port_control.h"
#include "panel/panel.h"
#include "panel/window_side.h"
#include "storage/record_files.h"

namespace telvis::test {

using Log = std::vector<std::string>;

// The bytes that reached the line, through either path ("out N" and "raw N" entries).
std::vector<int> LineBytes(const Log& log);
// The entries that start with prefix, in order.
Log Entries(const Log& log, const std::string& prefix);
std::string BoxName(StatusBox box);

class FakeWindow : public WindowSide {
public:
    explicit FakeWindow(Log& log);
    void SetBoxColour(StatusBox box, Colour colour) override;
    void SetBoxText(StatusBox box, const std::string& text) override;
    // A box nothing has set yet is white and empty.
    Colour BoxColour(StatusBox box) const override;
    std::string BoxText(StatusBox box) const override;
    bool Checked(MenuItem item) const override;
    void SetChecked(MenuItem item, bool checked) override;
    void Beep() override;
    // Logs "critical TITLE|TEXT"; the detailed text goes to `details`, in the same order.
    void Critical(const std::string& title, const std::string& text,
                  const std::string& detail) override;
    // Logs "no-device TITLE|TEXT": the box that offers the choice of a device.
    void NoDevice(const std::string& title, const std::string& text,
                  const std::string& detail) override;
    int RunPendingEvents() override;
    int WaitForEvents() override { return RunPendingEvents(); }

    // Runs on every event pass, with the pass number counted from 1.
    std::function<void(int pass)> on_events;
    int windows_open = 1;
    int passes = 0;
    std::map<StatusBox, std::string> texts;
    std::map<StatusBox, Colour> colours;
    std::vector<std::string> details;

private:
    Log& log_;
    std::map<MenuItem, bool> checks_;
};

class FakePort : public PortControl {
public:
    explicit FakePort(Log& log) : log_(log) {}
    void SetCommPort(int port) override;
    void SetSettings(const std::string& settings) override;
    bool PortOpen() const override { return open_; }
    void SetPortOpen(bool open) override;
    void Output(uint8_t byte) override;
    int CommPort() const override { return port_; }
    bool Lost() const override { return lost; }
    bool Unchosen(int port) const override { return unchosen.count(port) > 0; }

    bool fail_open = false;
    bool lost = false;        // what Lost says: a terminal server's connection lost since
    int fail_output_at = -1;  // the index (from 0) of the Output call that fails
    int outputs = 0;
    // Ports whose device nobody chose: opening one fails as the real layer does, on this
    // control and on a FakeRaw told of it.
    std::set<int> unchosen;

private:
    Log& log_;
    int port_ = 1;
    bool open_ = false;
};

class FakeRaw : public RawDevice {
public:
    explicit FakeRaw(Log& log) : log_(log) {}
    void Open(int port) override;
    void Write(uint8_t byte) override;
    // The wait for the line's turn, made here and at the start of each Write: runs on_wait.
    void WaitTurn() noexcept override;
    void Close() override;
    bool IsOpen() const override { return open_; }
    bool Discarded() const override { return discards; }
    // As a terminal server's connection: lost after a failed write, on that port, until a
    // byte has gone there again.
    bool Lost() const override { return lost_port_ != 0 && lost_port_ == port_; }

    bool fail_open = false;
    bool loses = false;      // a failed write loses the connection
    int fail_write_at = -1;  // the index (from 0) of the Write call that fails
    bool discards = false;   // what Discarded says after a failure
    LinkError::Kind write_failure = LinkError::Kind::Other;
    int writes = 0;
    int opens = 0;
    // Runs in each wait for the line's turn on an open device, with the writes made so far.
    std::function<void(int writes)> on_wait;
    const std::set<int>* unchosen = nullptr;  // FakePort::unchosen, when given

private:
    Log& log_;
    bool open_ = false;
    int port_ = 0;
    int lost_port_ = 0;
};

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

std::vector<uint8_t> ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// A panel on fakes and a real temporary data folder. Every event pass ticks the pacing timer,
// so a full-state transmission runs through without real time.
struct Rig {
    Rig();
    Log log;
    TempDir dir;
    FakeWindow window{log};
    FakePort port{log};
    FakeRaw raw{log};  // told of port.unchosen
    RecordFiles files{dir.path()};
    Panel panel{window, port, raw, files};
};

// The state whose full transmission is 100, 128, 110, 100, 120, 128, 133, 90, 94, 60, 40, 74,
// 10, 20, 1, 70, 30, 97, 52, 96, 50, 78.
PanelState ExampleState();

}  // namespace telvis::test
