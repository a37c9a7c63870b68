/*
 * Gathers the Windows panel's drawing and text helpers. Brushes, the font, the icons and the
 * accessibility service are function-local statics, made on first use and kept for the rest of the
 * run, so repeated calls return the same handles. Icons are painted with GDI onto a colour bitmap
 * and a mask rather than loaded from resources. The text helpers convert between UTF-8 and UTF-16
 * and reshape long words so a message box stays narrow.
 */
#include "win32/look.h"

// The accessibility layer's GUIDs, defined here.
#include <initguid.h>
// After initguid.h.
#include <oleacc.h>

#include <map>

namespace telvis::win32 {

// Reads the screen's horizontal logical DPI once; with no screen DC, or a value that is not
// positive, it keeps 96.
Twips::Twips() {
    if (HDC screen = GetDC(nullptr)) {
        dpi_ = GetDeviceCaps(screen, LOGPIXELSX);
        ReleaseDC(nullptr, screen);
    }
    if (dpi_ <= 0) dpi_ = 96;
}

HBRUSH BrushOf(COLORREF colour) {
    static std::map<COLORREF, HBRUSH> brushes;
    // try_emplace inserts a null first, and only a new entry gets a brush, so each colour is
    // created once.
    auto [it, made] = brushes.try_emplace(colour, nullptr);
    if (made) it->second = CreateSolidBrush(colour);
    return it->second;
}

HFONT PanelFont() {
    static const HFONT font = [] {
        HDC screen = GetDC(nullptr);
        const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
        if (screen) ReleaseDC(nullptr, screen);
        // 8.25 points: 825 hundredths of 1/72 inch.
        return CreateFontW(-MulDiv(825, dpi, 7200), 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE,
                           DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                           DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, L"MS Sans Serif");
    }();
    return font;
}

namespace {

// Draws one icon of `size` pixels on a white-keyed bitmap and makes the icon of it.
HICON DrawIcon(IconKind kind, int size) {
    // Everything outside the shape starts black; the mask built below makes that black
    // transparent.
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP colour = CreateCompatibleBitmap(screen, size, size);
    HBITMAP mask = CreateBitmap(size, size, 1, 1, nullptr);
    HGDIOBJ old = SelectObject(dc, colour);
    RECT all{0, 0, size, size};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    // At the size of 32 used by IconOf, the margin `m` is 2 pixels and the outline pen is 2 pixels
    // wide.
    const int m = size / 16;
    HPEN black = CreatePen(PS_SOLID, size >= 32 ? 2 : 1, RGB(0, 0, 0));
    HGDIOBJ old_pen = SelectObject(dc, black);
    switch (kind) {
        case IconKind::Smile:
        case IconKind::Exclamation: {
            HGDIOBJ old_brush = SelectObject(dc, BrushOf(kYellow));
            Ellipse(dc, m, m, size - m, size - m);
            SelectObject(dc, GetStockObject(BLACK_BRUSH));
            if (kind == IconKind::Smile) {
                // At 32 pixels, e is 3: the left eye spans x 9 to 13 and the right eye spans 19 to
                // 23, mirrored about the centre at 16.
                const int e = size / 10;
                Ellipse(dc, size * 5 / 16 - e / 2, size * 6 / 16 - e / 2, size * 5 / 16 + e,
                        size * 6 / 16 + e);
                Ellipse(dc, size * 11 / 16 - e, size * 6 / 16 - e / 2, size * 11 / 16 + e / 2,
                        size * 6 / 16 + e);
                // The mouth is the part of the circle from x 8 to 24 that lies between its two
                // points at five-eighths of the height.
                Arc(dc, size / 4, size / 4, size * 3 / 4, size * 3 / 4, size / 4, size * 5 / 8,
                    size * 3 / 4, size * 5 / 8);
            } else {
                // At 32 pixels, the bar covers x 14 to 18 and y 6 to 20, and the dot covers y 22
                // to 26.
                RECT bar{size * 7 / 16, size / 5, size * 9 / 16, size * 5 / 8};
                FillRect(dc, &bar, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
                RECT dot{size * 7 / 16, size * 11 / 16, size * 9 / 16, size * 13 / 16};
                FillRect(dc, &dot, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
            }
            SelectObject(dc, old_brush);
            break;
        }
        case IconKind::Book: {
            HGDIOBJ old_brush = SelectObject(dc, GetStockObject(WHITE_BRUSH));
            const POINT left[] = {{m, size / 5},
                                  {size / 2, size / 4},
                                  {size / 2, size - m * 2},
                                  {m, size - size / 5}};
            const POINT right[] = {{size / 2, size / 4},
                                   {size - m, size / 5},
                                   {size - m, size - size / 5},
                                   {size / 2, size - m * 2}};
            Polygon(dc, left, 4);
            Polygon(dc, right, 4);
            SelectObject(dc, old_brush);
            break;
        }
    }
    SelectObject(dc, old_pen);
    DeleteObject(black);
    // The mask: what is still pure black outside the drawing is transparent. The drawing's own
    // black lines lie inside the shape, whose outline is filled first.
    HDC mask_dc = CreateCompatibleDC(screen);
    HGDIOBJ old_mask = SelectObject(mask_dc, mask);
    FillRect(mask_dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    HGDIOBJ old_mask_brush = SelectObject(mask_dc, GetStockObject(BLACK_BRUSH));
    HGDIOBJ old_mask_pen = SelectObject(mask_dc, GetStockObject(BLACK_PEN));
    if (kind == IconKind::Book) {
        // One rectangle covers both pages, from their top edge down to the spine's foot.
        RECT page{m, size / 5, size - m, size - m * 2};
        FillRect(mask_dc, &page, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    } else {
        Ellipse(mask_dc, m, m, size - m, size - m);
    }
    SelectObject(mask_dc, old_mask_pen);
    SelectObject(mask_dc, old_mask_brush);
    SelectObject(mask_dc, old_mask);
    DeleteDC(mask_dc);
    SelectObject(dc, old);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    // CreateIconIndirect keeps its own copies of the bitmaps, so both are deleted right after.
    ICONINFO info{TRUE, 0, 0, mask, colour};
    HICON icon = CreateIconIndirect(&info);
    DeleteObject(mask);
    DeleteObject(colour);
    return icon;
}

}  // namespace

HICON IconOf(IconKind kind) {
    static std::map<IconKind, HICON> icons;
    auto [it, made] = icons.try_emplace(kind, nullptr);
    // Each kind is drawn once, at 32 pixels, and reused.
    if (made) it->second = DrawIcon(kind, 32);
    return it->second;
}

std::wstring Wide(const std::string& text) {
    // An empty string returns early. The first conversion call measures the output and the second
    // fills a buffer of exactly that size; Narrow works the same way.
    if (text.empty()) return {};
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

std::string Narrow(const std::wstring& text) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), n,
                        nullptr, nullptr);
    return narrow;
}

void NameForAssistiveTechnology(HWND control, const std::string& name) {
    // The accessibility layer's own annotation service; where there is none, the control
    // keeps the name the layer finds for it.
    static IAccPropServices* const services = [] {
        IAccPropServices* made = nullptr;
        if (FAILED(CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IAccPropServices, reinterpret_cast<void**>(&made)))) {
            return static_cast<IAccPropServices*>(nullptr);
        }
        return made;
    }();
    if (services) {
        services->SetHwndPropStr(control, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF,
                                 PROPID_ACC_NAME, Wide(name).c_str());
    }
}

RECT OuterRect(int left, int top, int width, int height, DWORD style, bool menu) {
    RECT r{left, top, left + width, top + height};
    // Grows the rectangle by the frame, the caption and, if `menu` is set, the menu bar. The
    // result's left and top therefore lie before the given ones.
    AdjustWindowRectEx(&r, style, menu ? TRUE : FALSE, 0);
    return r;
}

namespace {

bool Low(wchar_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;  // the second half of a surrogate pair
}

// `word` in lines of at most `line` characters, each broken after a path's separator where one
// comes in its second half.
std::wstring Broken(std::wstring word, size_t line) {
    std::wstring out;
    while (word.size() > line) {
        size_t at = line;
        for (size_t i = line; i > line / 2; --i) {
            const wchar_t c = word[i - 1];
            if (c == L'\\' || c == L'/' || c == L':' || c == L'.' || c == L'-' || c == L'_') {
                at = i;
                break;
            }
        }
        if (Low(word[at])) --at;
        out += word.substr(0, at) + L'\n';
        word.erase(0, at);
    }
    return out + word;
}

}  // namespace

std::wstring FitLongWords(const std::wstring& text, size_t line, size_t most) {
    std::wstring out;
    // Scanning up to and including text.size() lets a trailing blank yield a final empty word,
    // which ends the loop. Every blank is copied back unchanged.
    for (size_t i = 0; i <= text.size();) {
        const size_t blank = text.find_first_of(L" \t\n", i);
        const size_t end = blank == std::wstring::npos ? text.size() : blank;
        std::wstring word = text.substr(i, end - i);
        if (word.size() > most) {
            // With most 180, head is 89 and the tail keeps the last 89 characters, so the word
            // becomes 179 characters around the ellipsis. Broken then splits that at 60 into lines
            // of 60, 60 and 59. Each cut point steps back one if it would split a surrogate pair.
            size_t head = most / 2 - 1;
            size_t from = word.size() - (most / 2 - 1);
            if (Low(word[head])) --head;
            if (Low(word[from])) --from;
            word = word.substr(0, head) + L"\u2026" + word.substr(from);
        }
        out += Broken(std::move(word), line);
        if (blank == std::wstring::npos) break;
        out += text[blank];
        i = blank + 1;
    }
    return out;
}

}  // namespace telvis::win32
