// One grammar for telvis-ctl's request lines and the HTTP API's routes: each row is a line and
// the route that says the same, and both must come to the same action, or be refused alike
// (a name that does not exist: 404; a malformed request: 400).
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "panel/action.h"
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

Action Stepped(Arrow arrow, int count) {
    return {.kind = Action::Kind::Step, .arrow = arrow, .number = count};
}

Action Set(Action::Kind kind, int value, Level level = Level::GRAT, Side side = Side::LEFT) {
    return {.kind = kind, .level = level, .side = side, .value = value};
}

struct Row {
    const char* line;              // as telvis-ctl sends it
    const char* path;              // the route, POST unless `get`
    const char* ms;                // the hold's ?ms= or the step's ?n=, or null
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
    {"step GRAT_UP_COM", "/api/v1/step/GRAT_UP_COM", nullptr, Stepped(Arrow::GRAT_UP_COM, 1)},
    {"step left_aud_dwn 255", "/api/v1/step/left_aud_dwn", "255",
     Stepped(Arrow::LEFT_AUD_DWN, 255)},
    {"set SYN 2", "/api/v1/set/SYN/2", nullptr, Action::SetTo(Control::SYN, 2)},
    {"set top_btm 1", "/api/v1/set/top_btm/1", nullptr, Action::SetTo(Control::TOP_BTM, 1)},
    {"set SWEEP 6", "/api/v1/set/SWEEP/6", nullptr, Action::SetTo(Control::H, 6)},
    {"state", "/api/v1/state", nullptr, Action{.kind = Action::Kind::State}, 200, true},
    // Names that do not exist.
    {"press NOPE", "/api/v1/press/NOPE", nullptr, std::nullopt, 404},
    {"press GRAT_UP_COM", "/api/v1/press/GRAT_UP_COM", nullptr, std::nullopt, 404},
    {"hold SYN 100", "/api/v1/hold/SYN", "100", std::nullopt, 404},
    {"step SYN 2", "/api/v1/step/SYN", "2", std::nullopt, 404},
    {"level brightness 3", "/api/v1/level/brightness/3", nullptr, std::nullopt, 404},
    {"gain centre 3", "/api/v1/gain/centre/3", nullptr, std::nullopt, 404},
    {"set SYNC 1", "/api/v1/set/SYNC/1", nullptr, std::nullopt, 404},
    {"set RECALL_HORZ 1", "/api/v1/set/RECALL_HORZ/1", nullptr, std::nullopt, 404},
    {"set HMAG 3", "/api/v1/set/HMAG/3", nullptr, std::nullopt, 404},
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
    {"step GRAT_UP_COM 0", "/api/v1/step/GRAT_UP_COM", "0", std::nullopt, 400},
    {"step GRAT_UP_COM 256", "/api/v1/step/GRAT_UP_COM", "256", std::nullopt, 400},
    {"step GRAT_UP_COM 2 2", "/api/v1/step/GRAT_UP_COM/2/2", nullptr, std::nullopt, 400},
    {"step", "/api/v1/step", nullptr, std::nullopt, 400},
    {"press", "/api/v1/press", nullptr, std::nullopt, 400},
    {"recall 2 3", "/api/v1/recall/2/3", nullptr, std::nullopt, 400},
    {"set CALIB 3", "/api/v1/set/CALIB/3", nullptr, std::nullopt, 400},
    {"set SYN 0", "/api/v1/set/SYN/0", nullptr, std::nullopt, 400},
    {"set SWEEP 7", "/api/v1/set/SWEEP/7", nullptr, std::nullopt, 400},
    {"set SYN", "/api/v1/set/SYN", nullptr, std::nullopt, 400},
    {"set SYN EXT", "/api/v1/set/SYN/EXT", nullptr, std::nullopt, 400},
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

// A whole request's query: a hold's "ms" and a step's "n" once each, and nothing else for an
// action; a read takes what it is given, and a route that does not exist is that first.
TEST(SharedGrammar, AnActionTakesOnlyItsOwnQueryParameterOnce) {
    const struct {
        bool post;
        const char* path;
        const char* query;
        std::optional<Action> action;  // nothing: refused
        int status = 200;
    } cases[] = {
        {true, "/api/v1/step/PHASE_CW_COM", "n=5", Stepped(Arrow::PHASE_CW_COM, 5)},
        {true, "/api/v1/step/PHASE_CW_COM", "", Stepped(Arrow::PHASE_CW_COM, 1)},
        {true, "/api/v1/hold/GRAT_UP_COM", "ms=500", Held(Arrow::GRAT_UP_COM, 500)},
        {true, "/api/v1/step/PHASE_CW_COM", "n=5&n=7", std::nullopt, 400},
        {true, "/api/v1/step/PHASE_CW_COM", "n=5&n=5", std::nullopt, 400},
        {true, "/api/v1/step/PHASE_CW_COM", "count=5", std::nullopt, 400},
        {true, "/api/v1/step/PHASE_CW_COM", "N=5", std::nullopt, 400},
        {true, "/api/v1/step/PHASE_CW_COM", "n=5&ms=100", std::nullopt, 400},
        {true, "/api/v1/step/PHASE_CW_COM", "%6E=5", Stepped(Arrow::PHASE_CW_COM, 5)},
        {true, "/api/v1/hold/GRAT_UP_COM", "ms=100&ms=9000", std::nullopt, 400},
        {true, "/api/v1/hold/GRAT_UP_COM", "ms=100&n=3", std::nullopt, 400},
        {true, "/api/v1/press/SYN", "count=2", std::nullopt, 400},
        {true, "/api/v1/press/NOPE", "count=2", std::nullopt, 404},
        {true, "/api/v1/state", "x=1", std::nullopt, 405},
        {false, "/api/v1/state", "_=1700000000", Action{.kind = Action::Kind::State}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + "?" + c.query);
        const ApiRoute route = ParseApiRequest(c.post, c.path, c.query);
        if (c.action) {
            EXPECT_EQ(route.kind, ApiRoute::Kind::Action) << route.why;
            EXPECT_EQ(route.action, *c.action);
        } else {
            EXPECT_EQ(route.kind, ApiRoute::Kind::Refused);
            EXPECT_EQ(route.status, c.status) << route.why;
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

// The state telvis-ctl prints and GET /api/v1/state answers (the same text): beside each raw
// field, what the panel shows for it, under the control's name; null for a value it has no
// words for. And the memories holding a record, the device and the instrument's name.
TEST(SharedGrammar, StateSaysWhatThePanelShowsBesideEachField) {
    PanelView view;
    view.state.GRAT_LEVEL = 0;
    view.state.SYN_STATE = 2;
    view.state.ON_OFF_STATE = 2;
    view.state.AUDIO_STATE = 1;
    view.state.IN_AB_STATE = 2;
    view.state.FORMAT_SELECT = 2;
    view.state.WFM_VECT_STATE = 3;
    view.state.HALF_STATE = 2;
    view.state.SWEEP_STATE = 3;
    view.state.PORT_NUMBER = 2;
    view.state.BEEP_STATE = 0;
    view.state.MIX_STATE = 7;  // no state of MIX's
    view.memories = {1, 4};
    view.device = "/dev/ttyUSB0";
    view.name = "Bench \"2\"";
    const std::string json = StateJson(view);
    const char* const beside[] = {
        "\"SYN_STATE\":2,\"SYN\":\"EXT\",",
        "\"ON_OFF_STATE\":2,\"ON_OFF_COM\":\"ON\",",
        "\"AUDIO_STATE\":1,\"AUDIO\":\"ON\",",
        "\"IN_AB_STATE\":2,\"IN_AB\":\"B\",",
        "\"FORMAT_SELECT\":2,\"FORMAT\":\"WFM_VECT\",",
        "\"WFM_VECT_STATE\":3,\"WFM_VECT\":\"BOTH\",",
        "\"HALF_STATE\":2,\"HALF\":\"2\",",
        "\"SWEEP_STATE\":3,\"SWEEP\":\"HMAG\",",
        "\"PORT_NUMBER\":2,\"PORT\":\"COM2\",",
        "\"BEEP_STATE\":0,\"BEEP\":\"OFF\",",
        "\"MIX_STATE\":7,\"MIX\":null,",
        "\"GRAT_LEVEL\":0,\"SHIFT_LEVEL\"",  // a level is its number alone
        "\"memories\":[1,4],\"device\":\"/dev/ttyUSB0\",\"name\":\"Bench \\\"2\\\"\",",
    };
    for (const char* pair : beside) EXPECT_NE(json.find(pair), std::string::npos) << pair << json;
    view.name.clear();
    EXPECT_NE(StateJson(view).find("\"name\":null,"), std::string::npos);
}

}  // namespace
}  // namespace telvis::web
