// The options of the telvis program, the only things it reads from outside its data folder.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

#include "link/port_map.h"

namespace telvis::ui {

struct Options {
    enum class Outcome { Run, Help, Version, Error };
    Outcome outcome = Outcome::Run;
    QString error;     // for Error: what was wrong, for stderr
    QString data_dir;  // empty: the default folder
    std::vector<PortAssignment> ports;
    QString trace_file;  // empty: no trace
};

// `arguments` includes the program name first, as QCoreApplication::arguments() gives it.
Options ParseOptions(const QStringList& arguments);

// The usage text printed by --help and after an error.
QString Usage();

// The folder of the record files when --data-dir is not given.
QString DefaultDataDir();

}  // namespace telvis::ui
