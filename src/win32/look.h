// How the Windows panel looks: twips to pixels, the panel font, the named colours and brushes,
// and the three icons, drawn here rather than loaded, as the Qt windows draw theirs.
#pragma once

#include <windows.h>

#include <string>

#include "face/panel_layout.h"
#include "panel/window_side.h"

namespace telvis::win32 {

// 1440 twips to the inch, at the screen's logical DPI (15 twips a pixel at 96 DPI).
class Twips {
public:
    Twips();
    int operator()(int twips) const { return MulDiv(twips, dpi_, 1440); }

private:
    int dpi_ = 96;
};

inline COLORREF Ref(const Colour& c) {
    return RGB(c.r, c.g, c.b);
}
constexpr COLORREF Ref(const face::Rgb& c) {
    return RGB(c.r, c.g, c.b);
}

// The face's colours as Windows takes them.
inline constexpr COLORREF kTeal = Ref(face::kFrameColour);
inline constexpr COLORREF kYellow = Ref(face::kYellow);
inline constexpr COLORREF kLightCyan = Ref(face::kCalibrationColour);
inline constexpr COLORREF kDarkGreen = Ref(face::kHelpColour);

// One solid brush per colour, made on first use and kept for the run.
HBRUSH BrushOf(COLORREF colour);

// "MS Sans Serif" 8.25 pt bold.
HFONT PanelFont();

enum class IconKind { Smile, Exclamation, Book };
HICON IconOf(IconKind kind);

// UTF-8 to the system's UTF-16 and back.
std::wstring Wide(const std::string& text);
std::string Narrow(const std::wstring& text);

// `text` with each word longer than `line` characters (a long device path) broken over lines,
// after a path's separator where one comes late enough, and one longer than `most` shortened to
// its beginning and its end around an ellipsis, so that a message box that shows it stays within
// the screen: a box breaks its lines between words only, and grows with its lines.
std::wstring FitLongWords(const std::wstring& text, size_t line = 60, size_t most = 180);

// Names a control for assistive technology where its own text cannot (a status box, whose
// text is its value): the name the system's accessibility layer reports for it.
void NameForAssistiveTechnology(HWND control, const std::string& name);

// A window's client area of `width` x `height` pixels at `left`, `top` on the screen: the
// outer rectangle for CreateWindowEx.
RECT OuterRect(int left, int top, int width, int height, DWORD style, bool menu);

}  // namespace telvis::win32
