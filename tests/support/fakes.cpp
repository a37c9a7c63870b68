/*
 * Fakes for the window, the serial port and the raw device, each recording its actions as text
 * lines in a shared Log so tests can compare the sequence of calls. LineBytes and Entries filter
 * that log. FakePort and FakeRaw throw LinkError at a chosen call count, or for a port marked as
 * having no device, to drive failure paths. TempDir, ReadBytes and WriteBytes serve the storage
 * tests. Rig joins the fakes, and ExampleState gives a PanelState whose 22 settings are all
 * nonzero.
 */
#include "support/fakes.h"

#include <stdlib.h>
#ifdef _WIN32
#include <process.h>
#endif

#include <fstream>
#include <iterator>

namespace telvis::test {

namespace {
const char* ItemName(MenuItem item) {
    switch (item) {
        case MenuItem::BEEPCOM:
            return "BEEPCOM";
        case MenuItem::COM1COM:
            return "COM1COM";
        case MenuItem::COM2COM:
            return "COM2COM";
        case MenuItem::COM3COM:
            return "COM3COM";
        case MenuItem::COM4COM:
            return "COM4COM";
    }
    // Reached only for a value outside the five enumerators.
    return "?";
}
}  // namespace

std::vector<int> LineBytes(const Log& log) {
    std::vector<int> bytes;
    for (const std::string& e : log) {
        // "out " lines come from FakePort::Output and "raw " lines from FakeRaw::Write. Both
        // prefixes are four characters, so the rest is the byte's number, and the two devices'
        // bytes merge in log order.
        if (e.rfind("out ", 0) == 0 || e.rfind("raw ", 0) == 0)
            bytes.push_back(std::stoi(e.substr(4)));
    }
    return bytes;
}

Log Entries(const Log& log, const std::string& prefix) {
    Log out;
    for (const std::string& e : log) {
        if (e.rfind(prefix, 0) == 0) out.push_back(e);
    }
    return out;
}

std::string BoxName(StatusBox box) {
    return "Text" + std::to_string(box);
}

FakeWindow::FakeWindow(Log& log) : log_(log) {
    // The menu's check marks before anything sets them: BEEP and all four ports checked.
    for (MenuItem item : {MenuItem::BEEPCOM, MenuItem::COM1COM, MenuItem::COM2COM,
                          MenuItem::COM3COM, MenuItem::COM4COM}) {
        // Checked uses at(), so every item it may be asked about must be in the map from the
        // start.
        checks_[item] = true;
    }
}

void FakeWindow::SetBoxColour(StatusBox box, Colour c) {
    colours[box] = c;
    log_.push_back("colour " + BoxName(box) + " " + std::to_string(c.r) + "," +
                   std::to_string(c.g) + "," + std::to_string(c.b));
}

void FakeWindow::SetBoxText(StatusBox box, const std::string& text) {
    texts[box] = text;
    log_.push_back("text " + BoxName(box) + " '" + text + "'");
}

Colour FakeWindow::BoxColour(StatusBox box) const {
    auto it = colours.find(box);
    // A box never coloured reads as white.
    return it == colours.end() ? Colour{255, 255, 255} : it->second;
}

std::string FakeWindow::BoxText(StatusBox box) const {
    auto it = texts.find(box);
    return it == texts.end() ? std::string() : it->second;
}

bool FakeWindow::Checked(MenuItem item) const {
    return checks_.at(item);
}

void FakeWindow::SetChecked(MenuItem item, bool checked) {
    checks_[item] = checked;
    log_.push_back(std::string("check ") + ItemName(item) + (checked ? " on" : " off"));
}

void FakeWindow::Beep() {
    log_.push_back("beep");
}

void FakeWindow::Critical(const std::string& title, const std::string& text,
                          const std::string& detail) {
    log_.push_back("critical " + title + "|" + text);
    details.push_back(detail);
}

void FakeWindow::NoDevice(const std::string& title, const std::string& text,
                          const std::string& detail) {
    log_.push_back("no-device " + title + "|" + text);
    details.push_back(detail);
}

int FakeWindow::RunPendingEvents() {
    ++passes;
    // passes rises before the callback, so the first pass hands it 1.
    if (on_events) on_events(passes);
    return windows_open;
}

void FakePort::SetCommPort(int port) {
    // The request is logged before any check, so a refused port still shows in the log.
    log_.push_back("port " + std::to_string(port));
    if (open_) throw LinkError("port already open");
    if (port < 1 || port > 4) throw LinkError("invalid port number");
    port_ = port;
}

void FakePort::SetSettings(const std::string& settings) {
    log_.push_back("settings " + settings);
}

void FakePort::SetPortOpen(bool open) {
    if (open && Unchosen(port_)) {
        log_.push_back("open refused");
        throw LinkError("COM" + std::to_string(port_) + " has no device yet",
                        LinkError::Kind::Unchosen);
    }
    if (open && fail_open) {
        log_.push_back("open failed");
        throw LinkError("cannot open");
    }
    open_ = open;
    log_.push_back(open ? "open" : "close");
}

void FakePort::Output(uint8_t byte) {
    // The count rises before any check, failing calls included. With fail_output_at 2, the third
    // call throws even when the port is closed.
    if (outputs++ == fail_output_at) {
        log_.push_back("output failed");
        throw LinkError("write failed");
    }
    if (!open_) throw LinkError("port not open");
    log_.push_back("out " + std::to_string(byte));
}

void FakeRaw::Open(int port) {
    if (unchosen != nullptr && unchosen->count(port) > 0) {
        log_.push_back("raw-open refused");
        throw LinkError("COM" + std::to_string(port) + " has no device yet",
                        LinkError::Kind::Unchosen);
    }
    if (fail_open || port < 1 || port > 4) {
        log_.push_back("raw-open failed");
        throw LinkError("cannot open");
    }
    ++opens;
    open_ = true;
    port_ = port;
    log_.push_back("raw-open " + std::to_string(port));
}

void FakeRaw::WaitTurn() noexcept {
    if (open_ && on_wait) on_wait(writes);
}

void FakeRaw::Write(uint8_t byte) {
    WaitTurn();
    // As in FakePort, writes counts from 0 and rises on the failing call too. WaitTurn has run
    // first, so on_wait sees the count before this write.
    if (writes++ == fail_write_at) {
        log_.push_back("raw-write failed");
        // With loses set, the failed port is remembered as lost until a later write on that port
        // succeeds.
        if (loses) lost_port_ = port_;
        throw LinkError("write failed", write_failure);
    }
    if (lost_port_ == port_) lost_port_ = 0;
    log_.push_back("raw " + std::to_string(byte));
}

void FakeRaw::Close() {
    // Closing a device that is not open logs nothing.
    if (!open_) return;
    open_ = false;
    log_.push_back("raw-close");
}

TempDir::TempDir() {
#ifdef _WIN32
    // No mkdtemp here: a name of the process and a counter, made only if nobody has it.
    static int counter = 0;
    // Up to 100 names are tried. create_directory returns false when a name is taken, so a folder
    // that already exists is never used.
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
        auto candidate =
            std::filesystem::temp_directory_path() /
            ("telvis-test-" + std::to_string(_getpid()) + "-" + std::to_string(++counter));
        if (std::filesystem::create_directory(candidate)) path_ = candidate;
    }
    if (path_.empty()) throw std::runtime_error("cannot make a temporary folder");
#else
    std::string templ = (std::filesystem::temp_directory_path() / "telvis-test-XXXXXX").string();
    // mkdtemp fills in the six X's in place, hence the writable buffer, and makes the folder with
    // owner-only rights.
    if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
#endif
}

TempDir::~TempDir() {
    std::error_code ec;
    // Owner rights are added back first, so remove_all can enter folders a test made unreadable.
    // The error code keeps the destructor from throwing.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing file gives an empty vector.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

Rig::Rig() {
    // Each RunPendingEvents pass ticks the panel, as an event loop would.
    window.on_events = [this](int) { panel.Tick(); };
    // The raw device then refuses the same ports as the port, so both treat a port without a
    // device alike.
    raw.unchosen = &port.unchosen;
}

PanelState ExampleState() {
    PanelState s;
    s.GRAT_LEVEL = 128;
    s.SHIFT_LEVEL = 100;
    s.PHASE_LEVEL = 128;
    s.PORT_NUMBER = 1;
    s.BEEP_STATE = 1;
    s.SYN_STATE = 1;
    s.CALIB_STATE = 1;
    s.FORMAT_SELECT = 2;
    s.WFM_VECT_STATE = 1;
    s.TOP_BTM_STATE = 1;
    s.HALF_STATE = 1;
    s.MIX_STATE = 1;
    s.FILTER_STATE = 1;
    s.VERT_GAIN_STATE = 1;
    s.SWEEP_STATE = 1;
    s.PHASE_GAIN_STATE = 1;
    s.PERSISTANCE_STATE = 1;
    s.PPM_VU_STATE = 1;
    s.PAL_SW_STATE = 1;
    s.AUDIO_STATE = 1;
    s.ON_OFF_STATE = 2;
    s.IN_AB_STATE = 1;
    return s;
}

}  // namespace telvis::test
