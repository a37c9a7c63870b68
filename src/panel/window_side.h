// What the panel needs of its windows: status boxes, menu check marks, the beep, the critical
// message box, and a pass of the event queue. The Qt side implements it; tests record it.
#pragma once

#include <cstdint>
#include <string>

namespace telvis {

struct Colour {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Colour&) const = default;
};

inline constexpr Colour kGreen{0, 255, 0};
inline constexpr Colour kRed{255, 0, 0};
inline constexpr Colour kGrey{127, 127, 127};

// Status boxes Text1..Text14 are named by their number.
using StatusBox = int;

enum class MenuItem { BEEPCOM, COM1COM, COM2COM, COM3COM, COM4COM };

inline MenuItem PortItem(int n) {
    return static_cast<MenuItem>(static_cast<int>(MenuItem::COM1COM) + n - 1);
}

class WindowSide {
public:
    virtual ~WindowSide() = default;
    virtual void SetBoxColour(StatusBox box, Colour colour) = 0;
    virtual void SetBoxText(StatusBox box, const std::string& text) = 0;
    // What a box shows now, so that an operation that sent nothing can put it back.
    virtual Colour BoxColour(StatusBox box) const = 0;
    virtual std::string BoxText(StatusBox box) const = 0;
    virtual bool Checked(MenuItem item) const = 0;
    virtual void SetChecked(MenuItem item, bool checked) = 0;
    virtual void Beep() = 0;
    // A modal box with the critical icon and one OK button. `detail`, when not empty, is shown
    // on request below the text: what went wrong, in the system's words, and the remedy.
    virtual void Critical(const std::string& title, const std::string& text,
                          const std::string& detail) = 0;
    // The same box for a port that has no device yet, offering the choice of one (OPTIONS >
    // SERIAL DEVICES...) beside its OK.
    virtual void NoDevice(const std::string& title, const std::string& text,
                          const std::string& detail) {
        Critical(title, text, detail);
    }
    // Runs every pending event once, user input included; returns how many of the program's
    // windows are still open.
    virtual int RunPendingEvents() = 0;
    // The same, but when no event is pending, first sleeps until one arrives (the pacing
    // timer's tick is one).
    virtual int WaitForEvents() = 0;
};

}  // namespace telvis
