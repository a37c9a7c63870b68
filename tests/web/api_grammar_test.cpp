// One grammar for telvis-ctl's request lines and the HTTP API's routes: each row is a line and
// the route that says the same, and both must come to the same action, or be refused alike
// (a name that does not exist: 404; a malformed request: 400).
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "protocol/request.h"
#include "web/api.h"
#include "web/web_panel.h"

namespace telvis::web {
namespace {

Action Held(Arrow arrow, int ms) {
    Action a = Action::Pressed(arrow);
    a.number = ms;
    return a;
}

Action Set(Action::Kind kind, int value, Level level = Level::GRAT, Side side = Side::LEFT) {
    return {.kind = kind, .level = level, .side = side, .value = value};
}

struct Row {
    const char* line;              // as telvis-ctl sends it
    const char* path;              // the route, POST unless `get`
    const char* ms;                // the hold's ?ms=, or null
    std::optional<Action> action;  // nothing: refused
    int status = 200;              // the API's status when refused
    bool get = false;
};

const Row kRows[] = {
    {"press SYN", "/api/v1/press/SYN", nullptr, Action::Clicked(Control::SYN)},
    {"press syn", "/api/v1/press/syn", nullptr, Action::Clicked(Control::SYN)},
    {"recall 2", "/api/v1/recall/2", nullptr, Action::Numbered(Action::Kind::Recall, 2)},
    {"save 8", "/api/v1/save/8", nullptr, Action::Numbered(Action::Kind::Save, 8)},
    {"port 4", "/api/v1/port/4", nullptr, Action::Numbered(Action::Kind::Port, 4)},
    {"beep off", "/api/v1/beep/off", nullptr, Action::Numbered(Action::Kind::Beep, 0)},
    {"beep ON", "/api/v1/beep/ON", nullptr, Action::Numbered(Action::Kind::Beep, 1)},
    {"level phase 128", "/api/v1/level/phase/128", nullptr,
     Set(Action::Kind::Level, 128, Level::PHASE)},
    {"level vertical 0", "/api/v1/level/vertical/0", nullptr,
     Set(Action::Kind::Level, 0, Level::SHIFT)},
    {"gain right 254", "/api/v1/gain/right/254", nullptr,
     Set(Action::Kind::Gain, 254, Level::GRAT, Side::RIGHT)},
    {"hold GRAT_UP_COM 500", "/api/v1/hold/GRAT_UP_COM", "500", Held(Arrow::GRAT_UP_COM, 500)},
    {"hold right_aud_dwn 10000", "/api/v1/hold/right_aud_dwn", "10000",
     Held(Arrow::RIGHT_AUD_DWN, 10000)},
    {"state", "/api/v1/state", nullptr, Action{.kind = Action::Kind::State}, 200, true},
    // Names that do not exist.
    {"press NOPE", "/api/v1/press/NOPE", nullptr, std::nullopt, 404},
    {"press GRAT_UP_COM", "/api/v1/press/GRAT_UP_COM", nullptr, std::nullopt, 404},
    {"hold SYN 100", "/api/v1/hold/SYN", "100", std::nullopt, 404},
    {"level brightness 3", "/api/v1/level/brightness/3", nullptr, std::nullopt, 404},
    {"gain centre 3", "/api/v1/gain/centre/3", nullptr, std::nullopt, 404},
    // Values out of range or malformed, and words missing or too many.
    {"recall 0", "/api/v1/recall/0", nullptr, std::nullopt, 400},
    {"recall 9", "/api/v1/recall/9", nullptr, std::nullopt, 400},
    {"port 5", "/api/v1/port/5", nullptr, std::nullopt, 400},
    {"save +1", "/api/v1/save/+1", nullptr, std::nullopt, 400},
    {"level phase 256", "/api/v1/level/phase/256", nullptr, std::nullopt, 400},
    {"level phase -1", "/api/v1/level/phase/-1", nullptr, std::nullopt, 400},
    {"gain left 255", "/api/v1/gain/left/255", nullptr, std::nullopt, 400},
    {"gain left 0x10", "/api/v1/gain/left/0x10", nullptr, std::nullopt, 400},
    {"beep maybe", "/api/v1/beep/maybe", nullptr, std::nullopt, 400},
    {"hold GRAT_UP_COM 0", "/api/v1/hold/GRAT_UP_COM", "0", std::nullopt, 400},
    {"hold GRAT_UP_COM 10001", "/api/v1/hold/GRAT_UP_COM", "10001", std::nullopt, 400},
    {"hold GRAT_UP_COM", "/api/v1/hold/GRAT_UP_COM", nullptr, std::nullopt, 400},
    {"press", "/api/v1/press", nullptr, std::nullopt, 400},
    {"recall 2 3", "/api/v1/recall/2/3", nullptr, std::nullopt, 400},
};

TEST(SharedGrammar, EachLineAndItsRouteComeToTheSameAction) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.line);
        std::string why;
        RequestFault fault = RequestFault::Malformed;
        const std::optional<Action> parsed = ParseAction(row.line, &why, &fault);
        EXPECT_EQ(parsed, row.action);
        const std::string ms = row.ms ? row.ms : "";
        const ApiRoute route = ParseApiRoute(!row.get, row.path, row.ms ? &ms : nullptr);
        if (row.action) {
            EXPECT_EQ(route.kind, ApiRoute::Kind::Action) << route.why;
            EXPECT_EQ(route.action, *row.action);
            continue;
        }
        EXPECT_FALSE(why.empty());
        EXPECT_EQ(fault == RequestFault::Unknown ? 404 : 400, row.status);
        EXPECT_EQ(route.kind, ApiRoute::Kind::Refused);
        EXPECT_EQ(route.status, row.status);
        // The API says what telvis-ctl says (a hold with no ms names the query instead).
        if (row.ms || std::string(row.line).rfind("hold", 0) != 0) {
            EXPECT_EQ(route.why, why);
        }
    }
}

// Routes that are no request of the grammar, or asked with the wrong method; and path
// segments that would be more than one word of a request line.
TEST(SharedGrammar, RoutesOutsideTheGrammarAreRefused) {
    const struct {
        bool post;
        const char* path;
        int status;
    } cases[] = {
        {true, "/api/v1/raise", 404},  // a request of the socket, not of the API
        {true, "/api/v1/dance/now", 404},
        {true, "/api/v1/state", 405},
        {false, "/api/v1/press/SYN", 405},
        {false, "/api/v1/controls", 0},
        {true, "/api/v2/press/SYN", 404},
        {true, "/api/v1/press/SYN/", 404},
        {true, "/api/v1//press/SYN", 404},
        {true, "/api/v1/press/SYN STB", 404},
        {true, "/api/v1/press/SYN\tSTB", 404},
        {true, "/api/v1/press/SYN\nstate", 404},
        {true, "/api/v1/", 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const ApiRoute route = ParseApiRoute(c.post, c.path, nullptr);
        if (c.status == 0) {
            EXPECT_EQ(route.kind, ApiRoute::Kind::Controls);
        } else {
            EXPECT_EQ(route.kind, ApiRoute::Kind::Refused);
            EXPECT_EQ(route.status, c.status);
        }
    }
}

// A page's menu items are the grammar's requests (BEEP, which toggles, aside); a name a page
// has no menu item for, or one it asks for otherwise (HELP, CAL AUDIO), is refused.
TEST(SharedGrammar, PagesMenuItemsAreTheRequestsOfTheirNames) {
    const struct {
        const char* name;
        const char* line;  // the request that says the same, or null: refused (BEEP: toggles)
    } cases[] = {
        {"COM1COM", "port 1"},  {"COM4COM", "port 4"},  {"SAV1", "save 1"},
        {"SAV8", "save 8"},     {"RCL1", "recall 1"},   {"RCL8", "recall 8"},
        {"COM5COM", nullptr},   {"COM0COM", nullptr},   {"SAV9", nullptr},
        {"RCL0", nullptr},      {"SAV10", nullptr},     {"com2com", nullptr},
        {"COM2", nullptr},      {"RCL1 ", nullptr},     {"port 2", nullptr},
        {"HELP_FILE", nullptr}, {"CALIBRATE", nullptr}, {"SERIAL_DEVICES", nullptr},
        {"OPTIONS", nullptr},   {"PORT", nullptr},      {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MenuAction(c.name), c.line ? ParseAction(c.line, nullptr) : std::nullopt);
        EXPECT_EQ(MenuAction(c.name).has_value(), c.line != nullptr);
    }
    EXPECT_EQ(MenuAction("BEEPCOM"), Action{.kind = Action::Kind::ToggleBeep});
}

}  // namespace
}  // namespace telvis::web
