// A failure report as a panel without a window writes it on stderr: one block per failure,
// its first line "telvis: TITLE: TEXT" (the box's lines joined), then the details the window's
// box shows (the port, the device, the reason, the remedy), each line indented. A remedy that
// sends the operator to the window's SERIAL DEVICES dialog, which a panel without a window does
// not have, says instead how the device is given to it: --port or the ports file.
#pragma once

#include <QString>
#include <filesystem>

namespace telvis::app {

QString HeadlessReport(const QString& title, const QString& text, const QString& detail,
                       const std::filesystem::path& ports_file);

}  // namespace telvis::app
