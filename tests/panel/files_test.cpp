// The operations that reach the data folder: memories, the vertical position, start-up and
// shut-down, closing the calibration window, and how a file that cannot be used is reported.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "support/fakes.h"

namespace telvis::test {
namespace {

namespace fs = std::filesystem;

// The bytes a full send of ExampleState puts on the line, in order. The recall, start-up,
// special-file and unreadable-record cases all compare against them, so a change to ExampleState
// or to the order of a full send must be matched here.
const std::vector<int> kExampleBytes = {100, 128, 110, 100, 120, 128, 133, 90, 94, 60, 40,
                                        74,  10,  20,  1,   70,  30,  97,  52, 96, 50, 78};

TEST(Memories, SaveThenRecallRestoresEveryFieldAndSendsTheFullState) {
    Rig rig;
    PanelState saved = ExampleState();
    // Port 3 and a beep state of 0 differ from the reset state below. That lets the recall be seen
    // restoring them: the log must show port 3 chosen and BEEPCOM left unchecked.
    saved.PORT_NUMBER = 3;
    saved.BEEP_STATE = 0;
    rig.panel.state = saved;
    // Memory n lives in TELVIS.MEn. Saving only writes that file, and its size is pinned at 44
    // bytes, so a change to the record's layout on disk fails here.
    rig.panel.SaveMemory(3);
    EXPECT_TRUE(rig.log.empty());  // nothing sent, shown or sounded
    EXPECT_EQ(fs::file_size(rig.dir.path() / "TELVIS.ME3"), 44u);

    // The panel is reset, with port 1 rather than 3, so that every field checked below can only
    // have come from the file.
    rig.panel.state = PanelState{};
    rig.panel.state.PORT_NUMBER = 1;
    rig.panel.RecallMemory(3);
    EXPECT_EQ(rig.panel.state, saved);
    EXPECT_EQ(LineBytes(rig.log), kExampleBytes);
    EXPECT_EQ(Entries(rig.log, "port "), Log{"port 3"});
    EXPECT_FALSE(rig.window.Checked(MenuItem::BEEPCOM));
}

TEST(Memories, RecallOfANeverSavedMemoryKeepsThePanelAndCreatesNothing) {
    Rig rig;
    rig.panel.state = ExampleState();
    // A memory slot that was never saved leaves the state as it was, still sends it in full, and
    // must not create the file.
    rig.panel.RecallMemory(6);
    EXPECT_FALSE(fs::exists(rig.dir.path() / "TELVIS.ME6"));
    EXPECT_EQ(rig.panel.state, ExampleState());
    EXPECT_EQ(LineBytes(rig.log), kExampleBytes);  // re-sent as it was
}

TEST(Memories, FileThatCannotBeUsedIsReportedAndNothingElseHappens) {
    Rig rig;
    // A directory in the memory file's place makes both the read and the write fail with "not a
    // regular file".
    fs::create_directory(rig.dir.path() / "TELVIS.ME4");
    rig.panel.state = ExampleState();
    rig.panel.RecallMemory(4);
    rig.panel.SaveMemory(4);
    const std::string folder = rig.dir.path().string();
    // Each failed operation gives one report naming the verb, the file and the folder.
    EXPECT_EQ(
        Entries(rig.log, "critical"),
        (Log{"critical FILE ERROR|CAN'T READ THE FILE TELVIS.ME4\nnot a regular file\nIN THE "
             "FOLDER " +
                 folder,
             "critical FILE ERROR|CAN'T WRITE THE FILE TELVIS.ME4\nnot a regular file\nIN THE "
             "FOLDER " +
                 folder}));
    // There is one beep per failure, nothing goes on the line, and the state stays untouched.
    EXPECT_EQ(Entries(rig.log, "beep").size(), 2u);
    EXPECT_TRUE(LineBytes(rig.log).empty());
    EXPECT_EQ(rig.panel.state, ExampleState());
}

TEST(VerticalPosition, StoreWritesAndBeepsRecallSendsOnTheChosenPort) {
    Rig rig;
    rig.panel.state.PORT_NUMBER = 2;
    rig.panel.state.SHIFT_LEVEL = 77;
    // Storing only writes and beeps. SHIFT_LEVEL 77 lands in TELVIS.CAL as the two bytes {77, 0},
    // low byte first.
    rig.panel.Click(Control::STORE_VERT);
    EXPECT_EQ(rig.log, Log{"beep"});
    EXPECT_EQ(ReadBytes(rig.dir.path() / "TELVIS.CAL"), (std::vector<uint8_t>{77, 0}));

    // This exchange leaves port 2 as the last one used. The "port 4" entry expected below
    // therefore shows that the recall follows the port just chosen, not the last exchange.
    rig.panel.COMMAND_BYTE = 90;
    rig.panel.SendCommand();  // the last exchange sets port 2
    rig.panel.ChoosePort(4);
    rig.panel.state.SHIFT_LEVEL = 5;
    rig.log.clear();
    rig.window.SetChecked(MenuItem::BEEPCOM, false);
    // The second clear drops whatever the menu change itself logged, so the expected log holds
    // only the recall.
    rig.log.clear();
    rig.panel.Click(Control::RECALL_VERT);
    EXPECT_EQ(rig.panel.state.SHIFT_LEVEL, 77);
    // The recall sends 110 and then the stored 77 on its own opening of port 4, closes it, and
    // beeps even with BEEPCOM unchecked.
    EXPECT_EQ(rig.log,
              (Log{"port 4", "settings 9600,N,8,1", "open", "out 110", "out 77", "close", "beep"}));
}

TEST(VerticalPosition, RecallFailuresAreReportedAndThePortClosed) {
    const char* const kError =
        "critical SERIAL PORT ERROR|CAN'T OPEN THE SERIAL PORT !\nUSE OPTIONS TO SELECT THE "
        "PORT\nYOU MUST LINK THE RTS & CTS PINS\nAND ALSO LINK THE DTR & DSR PINS\nSEE YOUR "
        "COMPUTER HANDBOOK ";
    // Both failures end in the same serial-port report. {0, 1} read low byte first, as the store
    // writes 77 as {77, 0}, is 256, which no single byte can carry.
    for (bool bad_value : {false, true}) {
        SCOPED_TRACE(bad_value ? "stored value with no byte" : "port that cannot open");
        Rig rig;
        WriteBytes(rig.dir.path() / "TELVIS.CAL",
                   bad_value ? std::vector<uint8_t>{0, 1} : std::vector<uint8_t>{9, 0});
        rig.port.fail_open = !bad_value;
        rig.panel.Click(Control::RECALL_VERT);
        EXPECT_EQ(Entries(rig.log, "critical"), Log{kError});
        EXPECT_EQ(Entries(rig.log, "beep").size(), 1u);
        EXPECT_TRUE(LineBytes(rig.log).empty());
        // The port is closed after either failure, and no byte has gone out.
        EXPECT_FALSE(rig.port.PortOpen());
    }
}

TEST(StartUp, SendsTheGainsWithoutInputFlagThenTheFullState) {
    Rig rig;
    PanelState s = ExampleState();
    rig.files.WriteRecord(kSettingsFile, s);
    // Gains 3 and 5 go out as 140, 2 and 141, 2. Each is halved, and 1.5 and 2.5 both round to the
    // even 2. Per the test's name, the left one carries no input flag. The full example state
    // follows.
    rig.files.WriteGains({3, 5});
    rig.panel.StartUp();
    std::vector<int> expected = {140, 2, 141, 2};
    expected.insert(expected.end(), kExampleBytes.begin(), kExampleBytes.end());
    EXPECT_EQ(LineBytes(rig.log), expected);
    // Two port settings are pinned: the first uses a lower-case n, the second the one used by full
    // sends.
    EXPECT_EQ(Entries(rig.log, "settings"), (Log{"settings 9600,n,8,1", "settings 9600,N,8,1"}));
    EXPECT_EQ(rig.window.texts[1], "  INT");
    EXPECT_EQ(rig.panel.gains, (AudioGains{3, 5}));
}

TEST(StartUp, FailureSkipsTheTransmissionAndLeavesTheMenuAsItWas) {
    const char* const kError =
        "critical THE PROGRAM CAN'T OPEN THE SERIAL PORT|Use 'Options' bar to select the port\n"
        "you have connecteed to the TELVIS.\nAlso connect the CTS to the RTS pin\n"
        "and connect the DTR to the DSR pin\non the serial port connector";
    struct Case {
        const char* name;
        void (*prepare)(Rig&);
        size_t bytes_sent;
    } cases[] = {
        {"no settings file: port 0", [](Rig&) {}, 0},
        {"port cannot be opened",
         [](Rig& r) {
             PanelState s = ExampleState();
             s.BEEP_STATE = 0;
             r.files.WriteRecord(kSettingsFile, s);
             r.port.fail_open = true;
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        c.prepare(rig);
        rig.panel.StartUp();
        EXPECT_EQ(Entries(rig.log, "critical"), Log{kError});
        // On failure no menu item is checked and no window text is set, so the menu stays as it
        // was.
        EXPECT_TRUE(Entries(rig.log, "check").empty());
        EXPECT_TRUE(rig.window.texts.empty());
        EXPECT_FALSE(rig.port.PortOpen());
        EXPECT_EQ(LineBytes(rig.log).size(), c.bytes_sent);
    }
}

TEST(SpecialFiles, ANamedPipeIsReportedAtOnceAndTheOperationEndsAsForAnUnreadableFile) {
    struct Case {
        const char* file;
        const char* verb;
        void (*operation)(Rig&);
        bool sends = false;
    } cases[] = {
        {"TELVIS.SET", "READ", [](Rig& r) { r.panel.StartUp(); }},
        // The settings were read: the start-up goes on without the gains.
        {"TELVIS.AUD", "READ", [](Rig& r) { r.panel.StartUp(); }, true},
        {"TELVIS.ME2", "READ", [](Rig& r) { r.panel.RecallMemory(2); }},
        {"TELVIS.ME2", "WRITE", [](Rig& r) { r.panel.SaveMemory(2); }},
        {"TELVIS.CAL", "READ", [](Rig& r) { r.panel.Click(Control::RECALL_VERT); }},
        {"TELVIS.CAL", "WRITE", [](Rig& r) { r.panel.Click(Control::STORE_VERT); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.verb) + " " + c.file);
        Rig rig;
        // The settings are written first, so every case except TELVIS.SET starts from a known
        // state. The remove then clears the way for the FIFO.
        rig.files.WriteRecord(kSettingsFile, ExampleState());
        fs::remove(rig.dir.path() / c.file);
        // A plain blocking open of a FIFO with nothing at its other end waits forever. This case
        // therefore hangs rather than fails if the type is not checked before opening.
        ASSERT_EQ(::mkfifo((rig.dir.path() / c.file).c_str(), 0600), 0);  // nobody at its far end
        c.operation(rig);
        EXPECT_EQ(Entries(rig.log, "critical"),
                  Log{std::string("critical FILE ERROR|CAN'T ") + c.verb + " THE FILE " + c.file +
                      "\nnot a regular file\nIN THE FOLDER " + rig.dir.path().string()});
        EXPECT_EQ(Entries(rig.log, "beep").size(), 1u);
        // Only the TELVIS.AUD case sends anything, because the settings were already read before
        // the gains failed.
        EXPECT_EQ(LineBytes(rig.log), c.sends ? kExampleBytes : std::vector<int>{});
        // The FIFO is left in place: a failed write must not replace it.
        EXPECT_TRUE(fs::is_fifo(rig.dir.path() / c.file));
    }
}

TEST(ShutDown, WritesTheSettingsThenSends78Twice) {
    Rig rig;
    rig.panel.state = ExampleState();
    rig.panel.ShutDown();
    PanelState back;
    rig.files.ReadRecord(kSettingsFile, back);
    EXPECT_EQ(back, ExampleState());
    // Shut-down writes the settings record before sending 78 twice.
    EXPECT_EQ(LineBytes(rig.log), (std::vector<int>{78, 78}));
}

// A start-up that read the example panel and the gains 0, 0.
void StartKnown(Rig& rig) {
    // Empty gains give 0, 0. The log is cleared so that callers see only the operation under test.
    rig.files.WriteRecord(kSettingsFile, ExampleState());
    rig.files.WriteGains({});
    rig.panel.StartUp();
    rig.log.clear();
}

TEST(CalibrationWindow, ClosingWritesTheGainsAndSendsOne78) {
    Rig rig;
    StartKnown(rig);
    rig.panel.gains = {100, 7};
    rig.panel.CloseCalibration();
    // Gains 100 and 7 are written as two bytes each, low byte first. Closing sends a single 78 on
    // the raw device, not on the port.
    EXPECT_EQ(ReadBytes(rig.dir.path() / "TELVIS.AUD"), (std::vector<uint8_t>{100, 0, 7, 0}));
    EXPECT_EQ(rig.log, (Log{"raw-open 1", "raw 78", "raw-close"}));

    rig.log.clear();
    // Port 0 makes the closing byte fail, yet the file already holds the new gains: the write
    // comes before the send.
    rig.panel.state.PORT_NUMBER = 0;  // the closing byte fails after the file is written
    rig.panel.gains = {1, 2};
    rig.panel.CloseCalibration();
    EXPECT_EQ(ReadBytes(rig.dir.path() / "TELVIS.AUD"), (std::vector<uint8_t>{1, 0, 2, 0}));
    EXPECT_EQ(Entries(rig.log, "critical").size(), 1u);
}

// A file that cannot be written is reported first, and the instrument still gets its closing
// bytes: the disk never holds back the line.
TEST(ClosingWithAFileThatCannotBeWritten, ReportsThenStillSendsTheClosingBytes) {
    struct Case {
        const char* name;
        const char* file;
        std::function<void(Panel&)> close;
        Log line;  // what reaches the instrument after the report
    };
    const Case cases[] = {
        {"shut-down", "TELVIS.SET", [](Panel& p) { p.ShutDown(); },
         Log{"port 1", "open", "out 78", "out 78", "close"}},
        {"calibration window", "TELVIS.AUD", [](Panel& p) { p.CloseCalibration(); },
         Log{"raw-open 1", "raw 78", "raw-close"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        StartKnown(rig);
        fs::remove(rig.dir.path() / c.file);
        // A directory in the file's place makes its write fail with "not a regular file".
        fs::create_directory(rig.dir.path() / c.file);  // no file can be written over it
        c.close(rig.panel);
        ASSERT_GE(rig.log.size(), 2u);
        EXPECT_EQ(rig.log[0], "beep");
        EXPECT_EQ(rig.log[1], std::string("critical FILE ERROR|CAN'T WRITE THE FILE ") + c.file +
                                  "\nnot a regular file\nIN THE FOLDER " + rig.dir.path().string());
        const Log after(rig.log.begin() + 2, rig.log.end());
        Log line;
        // Beeps and port-settings entries are dropped, so only what reaches the instrument is
        // compared. Shut-down uses the port path and the calibration window the raw path.
        for (const std::string& entry : after) {
            if (entry != "beep" && entry.rfind("settings", 0) != 0) line.push_back(entry);
        }
        EXPECT_EQ(line, c.line);
    }
}

// Gains the panel never read are not sent, and not written until the operator trims them; the
// side nobody trimmed is written as not set.
TEST(GainsNeverRead, AreNeitherSentNorWrittenUntilTrimmed) {
    Rig rig;
    rig.files.WriteRecord(kSettingsFile, ExampleState());
    rig.panel.StartUp();
    EXPECT_EQ(LineBytes(rig.log), kExampleBytes);
    rig.panel.CloseCalibration();
    // With no gains file read, closing writes none.
    EXPECT_FALSE(fs::exists(rig.dir.path() / kGainsFile));

    rig.window.passes = 0;
    // A release in the second pass gives exactly one step of RIGHT_AUD_UP.
    rig.window.on_events = [&rig](int pass) {
        if (pass == 2) rig.panel.Release();
    };
    rig.panel.Press(Arrow::RIGHT_AUD_UP);
    rig.panel.CloseCalibration();
    // The untrimmed left side is written as the not-set pair 0x00, 0x80, and the trimmed right
    // side as 1.
    EXPECT_EQ(ReadBytes(rig.dir.path() / kGainsFile), (std::vector<uint8_t>{0x00, 0x80, 1, 0}));
}

// A record that could not be read is never replaced with made-up values: the other record is
// still read, and closing leaves the unreadable one as it was, saying so, and still sends the
// closing bytes.
TEST(UnreadableRecord, IsLeftAsItWasAndTheOtherIsStillRead) {
    struct Case {
        const char* file;
        std::vector<int> startup;  // what the start-up sends
    } cases[] = {
        {"TELVIS.SET", {}},  // the setup is not known: nothing goes
        {"TELVIS.AUD", kExampleBytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Rig rig;
        rig.files.WriteRecord(kSettingsFile, ExampleState());
        rig.files.WriteGains({100, 7});
        // The bytes of the good gains file are kept so they can be compared after closing, in the
        // case where it must be left unchanged.
        const std::vector<uint8_t> good_gains = ReadBytes(rig.dir.path() / kGainsFile);
        fs::remove(rig.dir.path() / c.file);
        ASSERT_EQ(::mkfifo((rig.dir.path() / c.file).c_str(), 0600), 0);
        rig.panel.StartUp();
        EXPECT_EQ(Entries(rig.log, "critical").size(), 1u);
        EXPECT_EQ(LineBytes(rig.log), c.startup);
        // An unreadable settings record still lets the gains be read, while nothing is sent and no
        // window text is set.
        if (c.startup.empty()) {
            EXPECT_EQ(rig.panel.gains, (AudioGains{100, 7}));
            EXPECT_TRUE(rig.window.texts.empty());
        }

        rig.log.clear();
        rig.panel.CloseCalibration();
        // Both closings run against one unreadable record, yet there is a single report.
        // Calibration sends one 78 and shut-down sends two, hence 78, 78, 78.
        rig.panel.ShutDown();
        const std::string left_as_it_was = std::string("critical FILE ERROR|THE FILE ") + c.file +
                                           " WAS LEFT AS IT WAS:\nIT COULD NOT BE READ AT "
                                           "START-UP\nIN THE FOLDER " +
                                           rig.dir.path().string();
        EXPECT_EQ(Entries(rig.log, "critical"), Log{left_as_it_was});
        EXPECT_EQ(LineBytes(rig.log), (std::vector<int>{78, 78, 78}));
        EXPECT_TRUE(fs::is_fifo(rig.dir.path() / c.file));
        if (c.startup.empty()) {
            // The readable record is still written: the gains keep their good bytes, or the
            // settings match the example.
            EXPECT_EQ(ReadBytes(rig.dir.path() / kGainsFile), good_gains);
        } else {
            PanelState saved;
            rig.files.ReadRecord(kSettingsFile, saved);
            EXPECT_EQ(saved, ExampleState());
        }
    }
}

}  // namespace
}  // namespace telvis::test
