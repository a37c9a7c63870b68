// What each benchmark of the windows starts from: a pseudo-terminal as COM1 behind the real
// serial layer, and a temporary data folder with its record files.
#pragma once

#include <QTemporaryDir>
#include <filesystem>

#include "link/port_map.h"
#include "link/posix/posix_port.h"
#include "storage/record_files.h"
#include "support/pty.h"

namespace telvis::bench {

struct BenchPanel {
    test::Pty pty;
    PortMap map;
    PosixPortControl port{map};
    PosixRawDevice raw{map};
    QTemporaryDir dir;
    std::filesystem::path folder{dir.path().toStdString()};
    RecordFiles files{folder};

    BenchPanel() { map.SetDevice(1, pty.slave_path()); }

    // Writes the starter panel as the settings file: every mode in its first state, the
    // waveform/vector group shown, the levels at 128.
    PanelState SeedStarter() {
        PanelState state;
        for (auto field : kRecordOrder) state.*field = 1;
        state.GRAT_LEVEL = state.SHIFT_LEVEL = state.PHASE_LEVEL = 128;
        state.FORMAT_SELECT = 2;
        files.WriteRecord(kSettingsFile, state);
        return state;
    }
};

}  // namespace telvis::bench
