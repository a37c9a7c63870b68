// The panel's layout and menus as the web page reads them: the same tables the windows are built
// from.
#pragma once

#include <QByteArray>
#include <QStringList>

#include "panel/panel.h"

namespace telvis::web {

// {"main": {frames, parts}, "calibration": {...}, "help": {...}, "menus": [...]}, places in
// twips; each status box names the controls it shows ("status").
QByteArray LayoutJson();

// The controls whose state a status box shows: SYN for Text1, WFM_VECT and TOP_BTM for Text3.
QStringList StatusOf(StatusBox box);

}  // namespace telvis::web
