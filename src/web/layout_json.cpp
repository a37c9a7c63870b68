/*
 * Turns the face tables into one compact JSON document for the web page: the main window's frames
 * and parts, the calibration and help sheets placed relative to the main window's client area, the
 * nested menus, the focus order, the title and the colours. Each part carries its place and
 * caption, plus status names for boxes, a direction for arrows and accessible text where the table
 * has it. StatusOf finds the controls a status box shows by looking up each one's button name in
 * the panel parts.
 */
#include "web/layout_json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <string>

#include "face/panel_layout.h"
#include "panel/controls.h"

namespace telvis::web {

namespace {

using face::LayoutPart;
using face::PartKind;

QString Latin(const char* text) {
    return QString::fromLatin1(text);
}

// A control's name as the layout table spells it (the same as the program's control table).
QString ControlName(Control control) {
    // Searches only the main panel's button parts, and the first match wins; a control with no
    // button there gives an empty name, which StatusOf then lists as it is.
    for (const face::LayoutPart& part : face::PanelParts()) {
        if (part.kind == face::PartKind::Button && part.control == control) return Latin(part.name);
    }
    return {};
}

QJsonObject PartJson(const face::LayoutPart& part) {
    // Both arrays are indexed by the enum's value, so their order must follow the declaration
    // order of PartKind and of the direction enum.
    static const char* const kinds[] = {"box", "button", "arrow", "label"};
    static const char* const directions[] = {"up", "down", "left", "right"};
    QJsonObject o{{"frame", part.frame},      {"kind", kinds[static_cast<int>(part.kind)]},
                  {"name", Latin(part.name)}, {"caption", Latin(part.caption)},
                  {"left", part.left},        {"top", part.top},
                  {"width", part.width},      {"height", part.height},
                  {"yellow", part.yellow}};
    if (part.kind == face::PartKind::Box)
        o["status"] = QJsonArray::fromStringList(StatusOf(part.box));
    if (part.kind == face::PartKind::Arrow)
        o["direction"] = directions[static_cast<int>(part.direction)];
    // What assistive technology is told, as the window tells it (a box's name is followed by
    // its text, an arrow's level comes with the view).
    if (const face::AccessibleText* about = face::AccessibleTextOf(part.name)) {
        o["accessible"] = Latin(about->name);
        if (about->level)
            o["level"] = QJsonObject{{"name", Latin(about->level)}, {"top", about->top}};
    }
    return o;
}

QJsonArray PartsJson(std::span<const face::LayoutPart> parts) {
    QJsonArray array;
    for (const face::LayoutPart& part : parts) array.append(PartJson(part));
    return array;
}

// A window's place relative to the main window's client area, where the page shows it.
QJsonObject Sheet(const char* title, const face::WindowPlace& place) {
    // Offsets are subtracted, so a window whose left is 1200 while the main client's left is 300
    // is placed at 900; width and height pass unchanged.
    return {{"title", Latin(title)},
            {"left", place.left - face::kMainClient.left},
            {"top", place.top - face::kMainClient.top},
            {"width", place.width},
            {"height", place.height}};
}

// The entries of the menu named `parent` (the menu bar's when empty), as the window has them
// but for its own dialogs.
QJsonArray Menus(const std::string& parent = {}) {
    QJsonArray items;
    for (const face::LayoutMenu& entry : face::MenuEntries()) {
        // Window-only entries are skipped, and their children with them, because the children are
        // only reached through the recursion below.
        if (entry.parent != parent || entry.window_only) continue;
        QJsonObject o{{"name", QString::fromStdString(entry.name)},
                      {"caption", QString::fromStdString(entry.caption)}};
        if (entry.check) o["check"] = true;
        // A submenu's own name is the parent key of its entries, so the recursion nests them under
        // it.
        if (entry.command == face::MenuCommand::Menu) o["items"] = Menus(entry.name);
        items.append(o);
    }
    return items;
}

}  // namespace

QStringList StatusOf(StatusBox box) {
    QStringList names;
    for (const ModeGroup& group : kModeGroups) {
        // Order of the result is the mode groups first, then WFM_VECT and TOP_BTM, then the sweep
        // buttons; a control in more than one list is named more than once.
        if (group.box == box) names << ControlName(group.control);
    }
    for (const ModeGroup* group : {&kWfmVect, &kTopBtm}) {
        if (group->box == box) names << ControlName(group->control);
    }
    if (box == kSweepBox) {
        for (const SweepButton& b : kSweepButtons) names << ControlName(b.control);
    }
    return names;
}

QByteArray LayoutJson() {
    QJsonArray frames;
    for (const face::LayoutFrame& f : face::PanelFrames()) {
        frames.append(QJsonObject{{"name", Latin(f.name)},
                                  {"caption", Latin(f.caption)},
                                  {"left", f.left},
                                  {"top", f.top},
                                  {"width", f.width},
                                  {"height", f.height}});
    }
    QJsonObject main{{"width", face::kMainClient.width},
                     {"height", face::kMainClient.height},
                     {"frames", frames},
                     {"parts", PartsJson(face::PanelParts())}};
    // Only the calibration sheet carries parts; the help sheet carries just its text box's size.
    QJsonObject calibration = Sheet(face::kCalibrationTitle, face::kCalibrationClient);
    calibration["parts"] = PartsJson(face::CalibrationParts());
    QJsonObject help = Sheet(face::kHelpTitle, face::kHelpClient);
    help["box"] = QJsonObject{{"width", face::kHelpBox.width}, {"height", face::kHelpBox.height}};
    QJsonArray focus;
    for (const char* name : face::FocusOrder()) focus.append(Latin(name));
    main["focus"] = focus;
    main["title"] = Latin(face::kMainTitle);
    // A colour of {255, 255, 0} becomes "rgb(255, 255, 0)", a form CSS reads directly.
    const auto css = [](const face::Rgb& c) {
        return QStringLiteral("rgb(%1, %2, %3)").arg(c.r).arg(c.g).arg(c.b);
    };
    const QJsonObject colours{{"frame", css(face::kFrameColour)},
                              {"yellow", css(face::kYellow)},
                              {"calibration", css(face::kCalibrationColour)},
                              {"help", css(face::kHelpColour)}};
    const QJsonObject layout{{"main", main},
                             {"calibration", calibration},
                             {"help", help},
                             {"menus", Menus()},
                             {"colours", colours}};
    return QJsonDocument(layout).toJson(QJsonDocument::Compact);
}

}  // namespace telvis::web
