// telvis-headless: the remote front panel in browsers only, without any window, display or
// library of Qt's widgets. telvis --headless runs this.
#include "app/run.h"

int main(int argc, char* argv[]) {
    return telvis::app::Run(argc, argv, nullptr);
}
