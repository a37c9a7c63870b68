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
    std::shared_ptr<NetSession> session = std::make_shared<NetSession>();
    PosixPortControl port{map, session};
    PosixRawDevice raw{map, session};
    QTemporaryDir dir;
    std::filesystem::path folder{dir.path().toStdString()};
    RecordFiles files{folder};

    BenchPanel() { map.SetDevice(1, pty.slave_path()); }

    // Writes the starter panel as the settings file, as a first run does.
    PanelState SeedStarter() {
        files.WriteRecord(kSettingsFile, StarterState());
        return StarterState();
    }
};

}  // namespace telvis::bench
