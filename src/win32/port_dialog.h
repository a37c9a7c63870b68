// The SERIAL DEVICES dialog of the Windows panel: which of the serial ports Windows has stands
// behind COMn of the panel, or which terminal server's port on the network (typed as
// tcp://HOST:PORT or rfc2217://HOST:PORT). The start-up asks it as a question until a port is
// chosen.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "win32/program.h"

namespace telvis::win32 {

// The dialog's window class.
inline constexpr wchar_t kPortDialogClass[] = L"TelvisSerialDevices";

// Modal to `owner` (when given). Offers `ports`, `current` (or else the Windows port of the same
// name as COMn) selected first, a current network address in the address field; the address
// typed there (checked), else the chosen port's name, or nothing when cancelled or when there
// is none to choose.
std::optional<std::string> AskPort(HWND owner, int port, const std::string& current,
                                   const std::vector<WindowsPort>& ports, bool question);

}  // namespace telvis::win32
