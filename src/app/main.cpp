// telvis: the remote front panel, in its window (or, under --headless, in browsers only).
#include "app/run.h"

int main(int argc, char* argv[]) {
    return telvis::app::Run(argc, argv, &telvis::app::QtWindowing());
}
