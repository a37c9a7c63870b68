// The client side of a Telnet connection to a terminal server's serial port with the
// COM-PORT-OPTION (RFC 2217): what to send to set the far port up, how a data byte is escaped,
// and what to answer to what the server sends. The instrument answers nothing, so whatever data
// the server passes back is dropped; only the option negotiation is kept.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace telvis {

namespace telnet {
inline constexpr uint8_t kSe = 240;
inline constexpr uint8_t kSb = 250;
inline constexpr uint8_t kWill = 251;
inline constexpr uint8_t kWont = 252;
inline constexpr uint8_t kDo = 253;
inline constexpr uint8_t kDont = 254;
inline constexpr uint8_t kIac = 255;
inline constexpr uint8_t kBinary = 0;
inline constexpr uint8_t kComPort = 44;
// COM-PORT-OPTION commands from the client, and their values.
inline constexpr uint8_t kSetBaudRate = 1;
inline constexpr uint8_t kSetDataSize = 2;
inline constexpr uint8_t kSetParity = 3;
inline constexpr uint8_t kSetStopSize = 4;
inline constexpr uint8_t kSetControl = 5;
inline constexpr uint8_t kParityNone = 1;
inline constexpr uint8_t kStopSize1 = 1;
inline constexpr uint8_t kNoFlowControl = 1;
inline constexpr uint8_t kDtrOn = 8;
inline constexpr uint8_t kRtsOff = 12;
}  // namespace telnet

class TelnetClient {
public:
    enum class ComPort { Pending, Accepted, Refused };

    // Offers the COM-PORT-OPTION and binary transmission both ways, so that a value byte 13
    // or 10 passes as it is.
    std::vector<uint8_t> Greeting() const;
    // 9600 baud, 8 data bits, no parity, 1 stop bit, no flow control, DTR on, RTS off.
    static std::vector<uint8_t> LineSetup(uint32_t baud = 9600);
    // One data byte as it goes on the connection: 255 is doubled.
    static void AppendData(std::vector<uint8_t>& out, uint8_t byte);

    // Takes bytes the server sent, in any pieces; appends to `replies` what must be answered
    // (a refusal of every option we did not offer or ask for). Each option is refused once,
    // whatever the server repeats, so all the replies of a connection come to at most
    // kMostReplies bytes; nothing else is kept of what the server sends but said().
    void Receive(const uint8_t* data, size_t size, std::vector<uint8_t>& replies);
    static constexpr size_t kMostReplies = 2 * 256 * 3;
    ComPort com_port() const { return com_port_; }
    // The first printable text the server sent outside the negotiation (a server that turns a
    // connection away may say why), at most 80 characters.
    const std::string& said() const { return said_; }

private:
    void Command(uint8_t verb, uint8_t option, std::vector<uint8_t>& replies);

    enum class State { Data, Iac, Verb, Sub, SubIac };
    State state_ = State::Data;
    uint8_t verb_ = 0;
    std::bitset<256> wont_sent_, dont_sent_;
    ComPort com_port_ = ComPort::Pending;
    std::string said_;
};

}  // namespace telvis
