// One run of the telvis program: reads the options and wires the parts together. The program
// with windows and the one without (headless) are both this, with or without `windowing`.
#pragma once

#include "app/windowing.h"

namespace telvis::app {

// The program without windows, beside the one with them.
inline constexpr const char* kHeadlessProgram = "telvis-headless";

// Runs the program as main() would, and returns its exit status. Without `windowing` every run
// is headless.
int Run(int argc, char* argv[], const Windowing* windowing);

}  // namespace telvis::app
