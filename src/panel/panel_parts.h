// What the files of the Panel share, and nobody else: the line's settings, the report of a
// failed exchange, and the undo of an operation that sent nothing. The Panel's one face is
// panel.h; each of its jobs has a file of its own:
//   panel.cpp               the senders, the port and beep options, the value owed to a line
//   panel_clicks.cpp        a click on a control
//   panel_holds.cpp         a held arrow, its steps, a level or gain set at once
//   panel_transmission.cpp  the full-state transmission
//   panel_records.cpp       the memories, the help text, a file operation's failure
//   panel_start.cpp         start-up and shut-down
#pragma once

#include <algorithm>
#include <array>
#include <optional>

#include "link/port_map.h"
#include "link/serial_devices.h"
#include "panel/controls.h"
#include "panel/panel.h"

namespace telvis {

inline constexpr const char* kLineSettings = "9600,N,8,1";

inline constexpr const char* kSendCommandTitle = "SERIAL PORT ERROR";
inline constexpr const char* kSendCommandText =
    "CAN'T OPEN THE SERIAL PORT !\n"
    "USE OPTIONS TO SELECT THE PORT\n"
    "YOU MUST LINK THE RTS & CTS PINS\n"
    "AND ALSO LINK THE DTR & DSR PINS\n"
    "SEE YOUR COMPUTER HANDBOOK ";

// An operation that sent nothing changes nothing: when it reported a failed send and not one
// of its bytes left, the state, the boxes and the check marks go back to what they were, so the
// panel still shows what the instrument was last told. Once a byte has left, the instrument
// may have acted on it, and the state stays as the bytes said.
class Panel::Undo {
public:
    explicit Undo(Panel& panel)
        : panel_(panel),
          state_(panel.state),
          gains_(panel.gains),
          left_(panel.left_),
          failures_(panel.failures_) {
        for (StatusBox box = 1; box < kBoxes; ++box) {
            texts_[box] = panel.window_.BoxText(box);
            colours_[box] = panel.window_.BoxColour(box);
        }
        for (size_t i = 0; i < kItems.size(); ++i) checks_[i] = panel.window_.Checked(kItems[i]);
    }
    ~Undo() {
        if (panel_.failures_ == failures_ || panel_.left_ != left_) return;
        panel_.state = state_;
        panel_.gains = gains_;
        WindowSide& window = panel_.window_;
        for (StatusBox box = 1; box < kBoxes; ++box) {
            if (window.BoxColour(box) != colours_[box]) window.SetBoxColour(box, colours_[box]);
            if (window.BoxText(box) != texts_[box]) window.SetBoxText(box, texts_[box]);
        }
        for (size_t i = 0; i < kItems.size(); ++i) {
            if (window.Checked(kItems[i]) != checks_[i]) window.SetChecked(kItems[i], checks_[i]);
        }
    }
    Undo(const Undo&) = delete;
    Undo& operator=(const Undo&) = delete;

private:
    static constexpr StatusBox kBoxes = 15;  // Text1..Text14
    static constexpr std::array<MenuItem, 5> kItems = {MenuItem::BEEPCOM, MenuItem::COM1COM,
                                                       MenuItem::COM2COM, MenuItem::COM3COM,
                                                       MenuItem::COM4COM};
    Panel& panel_;
    PanelState state_;
    AudioGains gains_;
    uint64_t left_;
    int failures_;
    std::array<std::string, kBoxes> texts_;
    std::array<Colour, kBoxes> colours_;
    std::array<bool, kItems.size()> checks_{};
};

}  // namespace telvis
