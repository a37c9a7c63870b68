// What the port control and the raw device do around the device that carries the bytes, the
// same on every system: which port is chosen, the one line setting the panel speaks, nothing
// opened on a device nobody chose, and every failure of an opening or a write reported as a
// LinkError naming the port. `Device` is the system's device, opened for one operation:
//     void Open(const std::string& name, const std::string& device, Device::Pacing pacing);
//     void Write(uint8_t byte);  void WaitTurn() noexcept;  void Close() noexcept;
//     bool IsOpen() const;  bool Discarded() const;  bool Lost() const;
// with Device::Pacing::Queued and Device::Pacing::Streamed.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

#include "link/port_control.h"
#include "link/port_map.h"

namespace telvis {

// The device `map` gives COMn now; an empty one for a port outside 1..4.
DeviceRef DeviceIn(const PortMap& map, int port);

namespace port_policy {

// Throws the LinkError of an unchosen device behind port 1..4: nothing is sent to a device
// nobody chose, whatever path the bytes would take. A number outside 1..4 is left to the map.
void RefuseUnchosen(const PortMap& map, int port);
// Whether nobody has chosen the device behind port 1..4 yet.
bool Unchosen(const PortMap& map, int port);
// Throws unless `settings` is 9600,N,8,1 (any case): the device always runs the line so, and
// anything else is refused rather than silently ignored.
void CheckSettings(const std::string& settings);
// Throws for choosing a port while port `current` is open, and for a number outside 1..4.
void CheckChoice(const PortMap& map, bool open, int current, int port);
[[noreturn]] void NotOpen(int port);
[[noreturn]] void Failed(int port, const std::exception& e);

// Anything other than a LinkError that an opening or a write meets (no memory for a buffer, a
// thread that cannot be started) ends the operation as a failure of the line does, with its
// report; it never escapes past the operation.
template <typename Step>
void AsLinkFailure(int port, Step step) {
    try {
        step();
    } catch (const LinkError&) {
        throw;
    } catch (const std::exception& e) {
        Failed(port, e);
    }
}

}  // namespace port_policy

template <typename Device>
class DevicePortControl : public PortControl {
public:
    // `args`: what the device is made from.
    template <typename... Args>
    explicit DevicePortControl(const PortMap& map, Args&&... args)
        : map_(map), device_(std::forward<Args>(args)...) {}

    void SetCommPort(int port) override {
        port_policy::CheckChoice(map_, device_.IsOpen(), port_, port);
        port_ = port;
    }
    void SetSettings(const std::string& settings) override {
        port_policy::CheckSettings(settings);
        settings_ = settings;
    }
    bool PortOpen() const override { return device_.IsOpen(); }
    // Opening an open port, or closing a closed one, does nothing.
    void SetPortOpen(bool open) override {
        if (open == device_.IsOpen()) return;
        if (open) {
            port_policy::RefuseUnchosen(map_, port_);
            port_policy::AsLinkFailure(port_,
                                       [&] { device_.Open(PortName(port_), map_.Device(port_)); });
        } else {
            device_.Close();
        }
    }
    void Output(uint8_t byte) override {
        if (!device_.IsOpen()) port_policy::NotOpen(port_);
        port_policy::AsLinkFailure(port_, [&] { device_.Write(byte); });
    }
    int CommPort() const override { return port_; }
    bool Discarded() const override { return device_.Discarded(); }
    bool Lost() const override { return device_.Lost(); }
    DeviceRef DeviceOf(int port) const override { return DeviceIn(map_, port); }
    bool Unchosen(int port) const override { return port_policy::Unchosen(map_, port); }
    const std::string& Settings() const { return settings_; }

protected:
    const Device& device() const { return device_; }

private:
    const PortMap& map_;
    Device device_;
    int port_ = 1;
    std::string settings_ = "9600,n,8,1";
};

template <typename Device>
class DeviceRawDevice : public RawDevice {
public:
    // `args`: what the device is made from.
    template <typename... Args>
    explicit DeviceRawDevice(const PortMap& map, Args&&... args)
        : map_(map), device_(std::forward<Args>(args)...) {}

    // Opening while open closes the device held so far first.
    void Open(int port) override {
        device_.Close();
        port_policy::RefuseUnchosen(map_, port);
        // A held arrow streams through here: never ahead of the line.
        port_policy::AsLinkFailure(port, [&] {
            device_.Open(PortName(port), map_.Device(port), Device::Pacing::Streamed);
        });
        port_ = port;
    }
    void Write(uint8_t byte) override {
        port_policy::AsLinkFailure(port_, [&] { device_.Write(byte); });
    }
    void WaitTurn() noexcept override { device_.WaitTurn(); }
    void Close() override { device_.Close(); }
    bool IsOpen() const override { return device_.IsOpen(); }
    bool Discarded() const override { return device_.Discarded(); }
    bool Lost() const override { return device_.Lost(); }
    DeviceRef DeviceOf(int port) const override { return DeviceIn(map_, port); }

protected:
    const Device& device() const { return device_; }

private:
    const PortMap& map_;
    Device device_;
    int port_ = 1;  // the port last opened, for messages
};

}  // namespace telvis
