#include "link/telnet.h"

namespace telvis {

using namespace telnet;

std::vector<uint8_t> TelnetClient::Greeting() const {
    return {kIac, kWill, kComPort, kIac, kWill, kBinary, kIac, kDo, kBinary};
}

std::vector<uint8_t> TelnetClient::LineSetup(uint32_t baud) {
    std::vector<uint8_t> out;
    const auto command = [&](uint8_t what, std::vector<uint8_t> value) {
        out.insert(out.end(), {kIac, kSb, kComPort, what});
        for (uint8_t b : value) AppendData(out, b);  // 255 is doubled inside too
        out.insert(out.end(), {kIac, kSe});
    };
    command(kSetBaudRate,
            {uint8_t(baud >> 24), uint8_t(baud >> 16), uint8_t(baud >> 8), uint8_t(baud)});
    command(kSetDataSize, {8});
    command(kSetParity, {kParityNone});
    command(kSetStopSize, {kStopSize1});
    command(kSetControl, {kNoFlowControl});
    command(kSetControl, {kDtrOn});
    command(kSetControl, {kRtsOff});
    return out;
}

void TelnetClient::AppendData(std::vector<uint8_t>& out, uint8_t byte) {
    out.push_back(byte);
    if (byte == kIac) out.push_back(kIac);
}

void TelnetClient::Command(uint8_t verb, uint8_t option, std::vector<uint8_t>& replies) {
    // We offered WILL COM-PORT and WILL BINARY and asked DO BINARY: an answer to those needs
    // no reply. Any other request is refused, once: a refusal is never answered, and a request
    // repeated (a server that loops, or floods) gets no second one.
    const bool ours_to_do = option == kComPort || option == kBinary;
    switch (verb) {
        case kDo:
            if (option == kComPort) com_port_ = ComPort::Accepted;
            if (!ours_to_do && !wont_sent_.test(option)) {
                wont_sent_.set(option);
                replies.insert(replies.end(), {kIac, kWont, option});
            }
            break;
        case kDont:
            if (option == kComPort) com_port_ = ComPort::Refused;
            break;
        case kWill:
            if (option != kBinary && !dont_sent_.test(option)) {
                dont_sent_.set(option);
                replies.insert(replies.end(), {kIac, kDont, option});
            }
            break;
        default:  // WONT
            break;
    }
}

void TelnetClient::Receive(const uint8_t* data, size_t size, std::vector<uint8_t>& replies) {
    for (size_t i = 0; i < size; ++i) {
        const uint8_t b = data[i];
        switch (state_) {
            case State::Data:
                if (b == kIac) {
                    state_ = State::Iac;
                } else if (said_.size() < 80 && b >= 32 && b < 127) {
                    said_.push_back(static_cast<char>(b));
                }
                break;
            case State::Iac:
                if (b >= kWill && b <= kDont) {
                    verb_ = b;
                    state_ = State::Verb;
                } else if (b == kSb) {
                    state_ = State::Sub;
                } else {
                    state_ = State::Data;  // IAC IAC (a data 255) or a two-byte command
                }
                break;
            case State::Verb:
                Command(verb_, b, replies);
                state_ = State::Data;
                break;
            case State::Sub:  // the server's answers and notifications: dropped
                if (b == kIac) state_ = State::SubIac;
                break;
            case State::SubIac:
                state_ = b == kSe ? State::Data : State::Sub;
                break;
        }
    }
}

}  // namespace telvis
