// The closing of a Windows serial port against a driver whose queue the test sets, which a
// pseudo-terminal under Wine cannot show (its queue always reads empty): whether the last
// prefix counts as thrown away after a write time-out, and that the bytes leave the port before
// its own settings come back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/win32/serial_port.h"

namespace telvis {
namespace {

struct FakeDriver {
    std::vector<std::string> calls;
    long queued = 0;        // what the driver says it still holds
    int writes_left = 100;  // the writes that go before one times out
    DCB state{};
};

FakeDriver* driver = nullptr;
const HANDLE kPort = reinterpret_cast<HANDLE>(static_cast<intptr_t>(0x7e1));

HANDLE WINAPI Create(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) {
    return kPort;
}
DWORD WINAPI FileType(HANDLE) {
    return FILE_TYPE_CHAR;
}
BOOL WINAPI GetState(HANDLE, LPDCB dcb) {
    *dcb = driver->state;
    return TRUE;
}
BOOL WINAPI SetState(HANDLE, LPDCB dcb) {
    driver->state = *dcb;
    driver->calls.push_back("settings " + std::to_string(dcb->BaudRate));
    return TRUE;
}
BOOL WINAPI SetTimeouts(HANDLE, LPCOMMTIMEOUTS) {
    return TRUE;
}
// As Windows' WriteFile on a port whose write time-out ran out: success, nothing written.
BOOL WINAPI Write(HANDLE, LPCVOID, DWORD n, LPDWORD written, LPOVERLAPPED) {
    *written = driver->writes_left-- > 0 ? n : 0;
    driver->calls.push_back(*written ? "write" : "write timed out");
    return TRUE;
}
BOOL WINAPI ClearError(HANDLE, LPDWORD errors, LPCOMSTAT status) {
    *errors = 0;
    *status = COMSTAT{};
    status->cbOutQue = static_cast<DWORD>(driver->queued);
    return TRUE;
}
BOOL WINAPI Purge(HANDLE, DWORD) {
    driver->calls.push_back("purge");
    driver->queued = 0;
    return TRUE;
}
BOOL WINAPI Flush(HANDLE) {
    driver->calls.push_back("flush");
    return TRUE;
}
BOOL WINAPI Close(HANDLE) {
    driver->calls.push_back("close");
    return TRUE;
}

CommCalls Fakes() {
    CommCalls calls;
    calls.create = &Create;
    calls.file_type = &FileType;
    calls.get_state = &GetState;
    calls.set_state = &SetState;
    calls.set_timeouts = &SetTimeouts;
    calls.write = &Write;
    calls.clear_error = &ClearError;
    calls.purge = &Purge;
    calls.flush = &Flush;
    calls.close = &Close;
    return calls;
}

TEST(Win32SerialClose, ReadsTheQueueThenLetsTheBytesLeaveBeforeTheOldSettings) {
    struct Case {
        const char* what;
        int writes_left;                   // before the value's write times out
        long queued_at_close;              // what the driver holds when the port closes
        bool discarded;                    // the last prefix counts as thrown away
        std::vector<std::string> closing;  // the calls from the close on
    };
    const std::vector<std::string> drained = {"flush", "settings 1200", "close"};
    const std::vector<std::string> purged = {"purge", "settings 1200", "close"};
    const Case cases[] = {
        {"a prefix and its value that left", 100, 0, false, drained},
        {"a value that timed out once its prefix had left", 1, 0, false, drained},
        {"a value that timed out behind its prefix", 1, 1, true, purged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeDriver fake;
        fake.state.DCBlength = sizeof(DCB);
        fake.state.BaudRate = CBR_1200;  // the port's own settings, before the panel's
        fake.writes_left = c.writes_left;
        driver = &fake;
        {
            Win32SerialDevice port(Fakes());
            port.Open("COM1", "COM5");
            port.Write(0x9c);  // a prefix
            try {
                port.Write(0x40);  // its value
            } catch (const LinkError& e) {
                EXPECT_EQ(e.kind(), LinkError::Kind::TimedOut);
            }
            const size_t before = fake.calls.size();
            fake.queued = c.queued_at_close;
            port.Close();
            EXPECT_EQ(port.Discarded(), c.discarded);
            EXPECT_EQ(std::vector<std::string>(fake.calls.begin() + static_cast<long>(before),
                                               fake.calls.end()),
                      c.closing);
            EXPECT_EQ(fake.calls.front(), "settings 9600");
        }
        driver = nullptr;
    }
}

}  // namespace
}  // namespace telvis
