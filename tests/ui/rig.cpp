/*
 * Implements the test rig. The constructor points COM1 at the pseudo-terminal's far end and COM2
 * to COM4 at a file name in the temporary folder that is never created, then watches the master
 * side with a socket notifier whose signal calls Drain, so line_ gathers every byte while the
 * event loop runs. Make builds the program on the rig's port layers and records its message boxes
 * and beeps, and Start makes it only when none exists yet. TakeLine and HandOverLine drain before
 * acting, and WaitLine drains on each round, so nothing already written is missed.
 */
#include "rig.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QTest>
#include <cstdlib>

namespace telvis::test {

PortMap UiRig::DefaultingTo(const std::string& com1) {
    ::setenv("TELVIS_DEFAULT_COM1", com1.c_str(), 1);
    PortMap map;
    ::unsetenv("TELVIS_DEFAULT_COM1");
    return map;
}

UiRig::UiRig(bool com1_chosen) : files_(dir_.path().toStdString()) {
    if (com1_chosen) map_.SetDevice(1, pty_.slave_path());
    // The other ports name devices that cannot exist, so choosing them fails visibly.
    for (int n = 2; n <= 4; ++n) map_.SetDevice(n, dir_.filePath("absent-com").toStdString());
    notifier_ = std::make_unique<QSocketNotifier>(pty_.master(), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { Drain(); });
}

UiRig::~UiRig() {
    program_.reset();
    notifier_.reset();
}

ui::Program& UiRig::Make(const std::filesystem::path& installed_help, ui::Program::Mode mode) {
    program_ = std::make_unique<ui::Program>(
        port_, raw_, Folder(), installed_help,
        [this](const QString& title, const QString& text, const QString& detail) {
            messages.push_back({title, text});
            details.push_back(detail);
        },
        [this] { ++beeps; }, mode);
    return *program_;
}

ui::Program& UiRig::Start() {
    if (!program_) Make();
    program_->Start();
    return *program_;
}

void UiRig::Drain() {
    uint8_t buffer[4096];
    for (;;) {
        // Stops at the first read that yields no bytes or fails; each chunk of up to 4096 bytes is
        // appended to line_ as ints.
        const ssize_t n = ::read(pty_.master(), buffer, sizeof buffer);
        if (n <= 0) break;
        line_.insert(line_.end(), buffer, buffer + n);
    }
}

std::vector<int> UiRig::TakeLine() {
    Drain();
    return std::exchange(line_, {});
}

std::vector<int> UiRig::WaitLine(size_t count) {
    // At most 500 rounds of 10 ms, about five seconds; count 0 only drains. With 5 bytes gathered
    // and count 3, the first 3 are returned and 2 stay in line_.
    for (int i = 0; i < 500 && line_.size() < count; ++i) {
        Drain();
        if (line_.size() < count) QTest::qWait(10);
    }
    std::vector<int> first(line_.begin(), line_.begin() + std::min(count, line_.size()));
    line_.erase(line_.begin(), line_.begin() + static_cast<long>(first.size()));
    return first;
}

int UiRig::HandOverLine() {
    Drain();
    // Without the notifier, Drain no longer runs on arrivals, so the new reader alone sees later
    // bytes.
    notifier_.reset();
    return pty_.master();
}

std::vector<int> FullState(const PanelState& s) {
    // Only the groups the example panel can reach are written out here.
    const int sync[] = {0, 90, 91, 92};
    const int cal[] = {0, 94, 93};
    const int wfm[] = {0, 60, 61, 62};
    std::vector<int> bytes = {100,
                              s.GRAT_LEVEL,
                              110,
                              s.SHIFT_LEVEL,
                              120,
                              s.PHASE_LEVEL,
                              133,
                              sync[s.SYN_STATE],
                              cal[s.CALIB_STATE],
                              wfm[s.WFM_VECT_STATE],
                              40,
                              s.IN_AB_STATE == 1 ? 74 : 75,
                              10,
                              20,
                              s.SWEEP_STATE,
                              s.ON_OFF_STATE == 2 ? 70 : 71,
                              30,
                              97,
                              52,
                              96,
                              50,
                              78};
    return bytes;
}

}  // namespace telvis::test
