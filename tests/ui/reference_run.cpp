// The Linux program's side of the comparison with the Windows program: the real windows on the
// offscreen platform, a pseudo-terminal as COM1, a new data folder, and the operations given on
// the command line done one after another as the operator does them. Prints the bytes each
// operation put on the line ("OP: B B B", one line per operation) and copies the data folder's
// files into OUTDIR at the end.
//
//   ui_reference_run OUTDIR OP...   OP: start, click:NAME, tap:ARROW (Space on it),
//                                   menu:ITEM, cal-tap:ARROW, cal-close, close,
//                                   close-all (every window, as SIGTERM closes them)
//   ui_reference_run --layout       the windows' titles ("title main TITLE"), where the parts
//                                   are: "part NAME X Y" (the centre, in twips
//                                   within the main window's client area), "focus NAME ..."
//                                   (the focus order), "access NAME ACCESSIBLE" (what assistive
//                                   technology is told each is), "menu NAME BAR ITEM" (the menu
//                                   bar's entry, and the item within its menu, from 0)
#include <QAction>
#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "face/panel_layout.h"
#include "rig.h"
#include "ui/side_windows.h"

namespace {

using namespace telvis;

void PrintLayout() {
    std::printf("title main %s\ntitle calibration %s\ntitle help %s\n", face::kMainTitle,
                face::kCalibrationTitle, face::kHelpTitle);
    for (const face::LayoutPart& part : face::PanelParts()) {
        const face::LayoutFrame& f = face::PanelFrames()[static_cast<size_t>(part.frame)];
        std::printf("part %s %d %d\n", part.name, f.left + part.left + part.width / 2,
                    f.top + part.top + part.height / 2);
    }
    std::printf("focus");
    for (const char* name : face::FocusOrder()) std::printf(" %s", name);
    std::printf("\n");
    // What assistive technology is told each control of the focus order is.
    for (const char* name : face::FocusOrder()) {
        const face::AccessibleText* about = face::AccessibleTextOf(name);
        const char* caption = "";
        for (const face::LayoutPart& part : face::PanelParts()) {
            if (std::string_view(part.name) == name) caption = part.caption;
        }
        std::printf("access %s %s\n", name, about ? about->name : caption);
    }
    std::map<std::string, int> bar;    // the menu bar's entries, by name
    std::map<std::string, int> items;  // the items of each menu so far
    for (const face::LayoutMenu& entry : face::MenuEntries()) {
        if (entry.parent.empty()) {
            const int at = static_cast<int>(bar.size());
            bar[entry.name] = at;
            std::printf("menu %s %d -1\n", entry.name.c_str(), at);
            continue;
        }
        const int item = items[entry.parent]++;
        auto top = bar.find(entry.parent);
        if (top != bar.end()) std::printf("menu %s %d %d\n", entry.name.c_str(), top->second, item);
    }
}

// Lets the program run until the line has been quiet for a while; the bytes since the last
// operation.
std::vector<int> Settle(test::UiRig& rig) {
    using Clock = std::chrono::steady_clock;
    const auto bound = Clock::now() + std::chrono::seconds(10);
    size_t seen = rig.Line().size();
    auto quiet_since = Clock::now();
    while (Clock::now() < bound && Clock::now() - quiet_since < std::chrono::milliseconds(200)) {
        QTest::qWait(10);
        rig.WaitLine(0);  // reads what has come
        if (rig.Line().size() != seen) {
            seen = rig.Line().size();
            quiet_since = Clock::now();
        }
    }
    return rig.TakeLine();
}

bool Do(test::UiRig& rig, const std::string& op) {
    const auto colon = op.find(':');
    const std::string verb = op.substr(0, colon);
    const QString name =
        colon == std::string::npos ? QString() : QString::fromStdString(op.substr(colon + 1));
    if (verb == "start") {
        rig.Start();
        return true;
    }
    ui::Form1& form = rig.program().form();
    if (verb == "click") {
        auto* button = form.findChild<QPushButton*>(name);
        if (!button) return false;
        QTest::mouseClick(button, Qt::LeftButton);
    } else if (verb == "tap" || verb == "cal-tap") {
        QWidget* window = verb == "tap" ? static_cast<QWidget*>(&form) : form.CalibrationWindow();
        QWidget* arrow = window ? window->findChild<QWidget*>(name) : nullptr;
        if (!arrow) return false;
        QTest::keyClick(arrow, Qt::Key_Space);
    } else if (verb == "menu") {
        auto* action = form.findChild<QAction*>(name);
        if (!action) return false;
        action->trigger();
    } else if (verb == "cal-close") {
        if (!form.CalibrationWindow()) return false;
        form.CalibrationWindow()->close();
    } else if (verb == "close") {
        form.close();
    } else if (verb == "close-all") {  // what SIGTERM does: every window closed
        if (!rig.program().CloseAll()) return false;
    } else {
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc == 2 && std::string(argv[1]) == "--layout") {
        PrintLayout();
        return 0;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OUTDIR OP... | --layout\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    test::UiRig rig;
    for (int i = 2; i < argc; ++i) {
        if (!Do(rig, argv[i])) {
            std::fprintf(stderr, "reference_run: cannot do %s\n", argv[i]);
            return 1;
        }
        std::printf("%s:", argv[i]);
        for (int byte : Settle(rig)) std::printf(" %d", byte);
        std::printf("\n");
        std::fflush(stdout);
    }
    const std::filesystem::path out = argv[1];
    std::filesystem::create_directories(out);
    for (const auto& entry : std::filesystem::directory_iterator(rig.Folder())) {
        if (entry.is_regular_file()) {
            std::filesystem::copy_file(entry.path(), out / entry.path().filename(),
                                       std::filesystem::copy_options::overwrite_existing);
        }
    }
    return 0;
}
