// The emulator decodes with the program's own command table; it knows it by its old name.
#pragma once

#include "protocol/command_decoder.h"

namespace telvis {
namespace emulator = instrument;
}  // namespace telvis
