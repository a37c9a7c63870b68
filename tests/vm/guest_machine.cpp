/*
 * Boots a QEMU guest from a freshly packed initramfs and talks with the program inside it over the
 * serial console. The constructor runs Fetch, BuildInitramfs and Start in that order, then reads
 * the "@@ " lines printed by init to learn which ttyUSB name each USB adapter got, until the
 * program prints ready. ReadAnswerLine is the one reader of console output: parsed_ marks how far
 * QEMU's accumulated output has been scanned, for both the boot wait and later Await calls, so
 * each marked line is handed out once. Send writes a command line, and Await parses the next
 * marked line into key=value pairs.
 */
#include "vm/guest_machine.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace telvis::test {

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// The guest's first process: the kernel's own tree, the modules in their order (the package has
// no modules.dep for modprobe), the adapters waited for, and where each one sits on the bus.
constexpr const char* kInit = R"init(#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp
for m in $(cat /lib/modules/order); do insmod /lib/modules/$m.ko || echo "@@ error=insmod_$m"; done
for i in $(seq 600); do [ -e /dev/ttyUSB1 ] && break; sleep 0.1; done
for t in /sys/class/tty/ttyUSB*; do echo "@@ usb=${t##*/} at=$(readlink -f $t/device)"; done
exec /bin/guest
)init";

// The PCI slots of the two USB host controllers, as the guest's sysfs names them.
constexpr const char* kUhciSlot = "0000:00:05.0";
// These slots match the addr=0x5 and addr=0x6 given to the controllers in Start; the constructor
// finds them in each adapter's sysfs path.
constexpr const char* kXhciSlot = "0000:00:06.0";

// One member of a "newc" cpio archive, the form the kernel unpacks as its initramfs.
void CpioEntry(std::string& out, const std::string& name, unsigned mode, const std::string& data) {
    // Counts across every call in the process, so each member gets its own inode number.
    static unsigned inode = 1;
    // The format fills 6 + 13 * 8 = 110 characters, plus the terminating NUL.
    char header[111];
    std::snprintf(header, sizeof header,
                  "070701%08X%08X%08X%08X%08X%08X%08zX%08X%08X%08X%08X%08zX%08X", inode++, mode, 0u,
                  0u, 1u, 0u, data.size(), 0u, 0u, 0u, 0u, name.size() + 1, 0u);
    out += header;
    out += name;
    out += '\0';
    // Pads to a multiple of four: a size of 115 (110 header + "init" + NUL) gets 1 byte; a size of
    // 120 gets 0, because the outer % 4 turns 4 into 0.
    out.append((4 - out.size() % 4) % 4, '\0');
    out += data;
    out.append((4 - out.size() % 4) % 4, '\0');
}

// Reads the whole file as binary; false only when it cannot be opened.
bool Slurp(const fs::path& path, std::string& data) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    data = s.str();
    return true;
}

// Returns -1 when nothing listens yet, so the caller can retry; snprintf truncates a path longer
// than sun_path.
int ConnectUnix(const fs::path& path) {
    // SOCK_CLOEXEC keeps this descriptor out of any process started later.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
    ::close(fd);
    return -1;
}

Answer Parse(const std::string& line) {
    Answer answer;
    // ReadAnswerLine hands over lines that begin with "@@ ", so substr(3) drops that marker;
    // tokens without '=' (such as "ready") are skipped, and a repeated key keeps its last value.
    std::istringstream in(line.substr(3));
    std::string pair;
    while (in >> pair) {
        const auto eq = pair.find('=');
        if (eq != std::string::npos) answer[pair.substr(0, eq)] = pair.substr(eq + 1);
    }
    return answer;
}

}  // namespace

double Number(const Answer& answer, const std::string& key) {
    const auto it = answer.find(key);
    // A missing key gives NaN, so a test's equality check against it fails; a non-numeric value
    // gives 0.
    return it == answer.end() ? std::nan("") : std::atof(it->second.c_str());
}

std::vector<uint8_t> ByteList(const std::string& text) {
    std::vector<uint8_t> bytes;
    std::istringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) bytes.push_back(static_cast<uint8_t>(std::stoi(item)));
    return bytes;
}

GuestMachine::GuestMachine(const Parts& parts) {
    const auto start = Clock::now();
    const fs::path initramfs = parts.cache / "initramfs.cpio";
    // Short-circuits on the first failure; boot_seconds_ then stays 0 and ready_ false.
    if (!Fetch(parts) || !BuildInitramfs(parts, initramfs) || !Start(parts, initramfs)) return;
    // The adapters first ("@@ usb=..."), then the guest program's "@@ ready".
    std::string line;
    // One 240 s bound covers every adapter line and the ready line together.
    const auto deadline = Clock::now() + std::chrono::seconds(240);
    while (ReadAnswerLine(line, deadline)) {
        const Answer a = Parse(line);
        if (a.count("usb") != 0) {
            const bool uhci = a.at("at").find(kUhciSlot) != std::string::npos;
            const bool xhci = a.at("at").find(kXhciSlot) != std::string::npos;
            // Example: at=/sys/devices/pci0000:00/0000:00:05.0/usb1/... contains kUhciSlot and
            // fills ports_[1]; index 0 is the UART, whose device Start sets in advance.
            if (uhci || xhci) ports_[uhci ? 1 : 2].device = "/dev/" + a.at("usb");
        } else if (a.count("error") != 0) {
            ADD_FAILURE() << "the guest: " << line;
        } else if (line == "@@ ready") {
            ready_ = true;
            // Stops at ready, so later marked lines are left for Await.
            break;
        }
    }
    // Measured from before Fetch, so the figure includes the fetch and the archive build.
    boot_seconds_ = std::chrono::duration<double>(Clock::now() - start).count();
    if (!ready_) {
        ADD_FAILURE() << "the guest program did not start within 240 s; the console said:\n"
                      << console();
    }
    for (const GuestPort& p : ports_) {
        // Only the USB entries can be empty here; a missing one makes started() false even though
        // the guest said ready.
        if (ready_ && p.device.empty()) {
            ADD_FAILURE() << p.name << " did not appear in the guest; the console said:\n"
                          << console();
            ready_ = false;
        }
    }
}

GuestMachine::~GuestMachine() {
    for (GuestPort& p : ports_) {
        if (p.far >= 0) ::close(p.far);
    }
    if (qemu_) qemu_->Stop(std::chrono::milliseconds(0));
}

const std::string& GuestMachine::console() const {
    // Static, so the returned reference stays valid when QEMU was never started.
    static const std::string none;
    return qemu_ ? qemu_->output() : none;
}

bool GuestMachine::Fetch(const Parts& parts) {
    std::string command;  // appended: GCC 12 at -O2 warns falsely (-Wrestrict) on operator+
    // Builds "'<fetch>' '<cache>'": the script run with the cache folder as its one argument.
    for (const auto* part : {&parts.fetch, &parts.cache}) {
        if (!command.empty()) command.push_back(' ');
        command.append("'").append(part->string()).append("'");
    }
    if (std::system(command.c_str()) != 0) {
        ADD_FAILURE() << "could not fetch the guest's kernel and busybox: " << command;
        return false;
    }
    return true;
}

bool GuestMachine::BuildInitramfs(const Parts& parts, const fs::path& out) {
    std::string archive, data;
    // Directories come first: init mounts on proc, sys, dev and tmp, and lib/modules must exist
    // before its files.
    for (const char* folder : {"bin", "lib", "lib/modules", "proc", "sys", "dev", "tmp"}) {
        CpioEntry(archive, folder, S_IFDIR | 0755, {});
    }
    CpioEntry(archive, "init", S_IFREG | 0755, kInit);
    const std::pair<fs::path, std::string> files[] = {{parts.cache / "busybox", "bin/busybox"},
                                                      {parts.guest, "bin/guest"}};
    for (const auto& [from, to] : files) {
        if (!Slurp(from, data)) {
            ADD_FAILURE() << "cannot read " << from;
            return false;
        }
        CpioEntry(archive, to, S_IFREG | 0755, data);
    }
    // Every file in the modules folder is copied, including the order list that init reads;
    // directory_iterator throws if the folder is missing.
    for (const auto& entry : fs::directory_iterator(parts.cache / "modules")) {
        Slurp(entry.path(), data);
        CpioEntry(archive, "lib/modules/" + entry.path().filename().string(), S_IFREG | 0644, data);
    }
    // A member of this name with mode 0 ends the archive.
    CpioEntry(archive, "TRAILER!!!", 0, {});
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    file.write(archive.data(), static_cast<std::streamsize>(archive.size()));
    // A stream that failed to open also fails here, so one check covers both.
    if (!file.flush()) {
        ADD_FAILURE() << "cannot write " << out;
        return false;
    }
    return true;
}

bool GuestMachine::Start(const Parts& parts, const fs::path& initramfs) {
    // The order must match sockets[] and the indices the constructor uses (1 for UHCI, 2 for
    // xHCI); the UART is ttyS1 because ttyS0 is the console.
    ports_ = {{"16550 UART", "/dev/ttyS1", -1, false},
              {"FTDI on UHCI", "", -1, true},
              {"FTDI on xHCI", "", -1, true}};
    const std::string sockets[] = {"uart", "uhci", "xhci"};
    // server=on makes QEMU listen on the socket; wait=off lets it boot without waiting for a
    // connection.
    const auto chardev = [&](const std::string& id) {
        return "socket,id=" + id + ",path=" + (dir_.path() / id).string() + ",server=on,wait=off";
    };
    const std::vector<std::string> argv = {
        "qemu-system-x86_64", "-accel", "tcg", "-m", "256", "-nographic", "-no-reboot", "-kernel",
        (parts.cache / "vmlinuz").string(), "-initrd", initramfs.string(), "-append",
        "console=ttyS0 quiet loglevel=1 panic=-1",
        // The console first: once any -serial is given, -nographic no longer places it.
        "-serial", "mon:stdio", "-chardev", chardev("uart"), "-serial", "chardev:uart", "-chardev",
        chardev("uhci"), "-device", "piix3-usb-uhci,id=uhci,addr=0x5", "-device",
        "usb-serial,bus=uhci.0,chardev=uhci", "-chardev", chardev("xhci"), "-device",
        "qemu-xhci,id=xhci,addr=0x6", "-device", "usb-serial,bus=xhci.0,chardev=xhci"};

    qemu_ = std::make_unique<Child>(argv, true);
    if (!qemu_->running()) {
        ADD_FAILURE() << "is qemu-system-x86 installed?";
        return false;
    }
    // QEMU makes the sockets as it starts; an adapter appears in the guest only once its far
    // end is connected.
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    // The 60 s deadline is shared by all three ports, which connect in order.
    for (size_t i = 0; i < ports_.size(); ++i) {
        while (ports_[i].far < 0) {
            ports_[i].far = ConnectUnix(dir_.path() / sockets[i]);
            if (ports_[i].far >= 0) break;
            if (qemu_->Ended() || Clock::now() >= deadline) {
                std::string said;
                // Gives QEMU up to 200 ms more output so the message below shows its last words.
                ReadAnswerLine(said, Clock::now() + std::chrono::milliseconds(200));
                ADD_FAILURE() << "QEMU did not start its serial ports; it said:\n" << console();
                return false;
            }
            // Waits for QEMU's output or a short while, whichever comes first.
            qemu_->ReadSome(Clock::now() + std::chrono::milliseconds(20));
        }
    }
    return true;
}

bool GuestMachine::ReadAnswerLine(std::string& line, Clock::time_point deadline) {
    if (!qemu_) return false;
    for (;;) {
        const std::string& console = qemu_->output();
        // A trailing partial line has no '\n' yet and waits for more output; parsed_ then still
        // points at its start.
        for (size_t end; (end = console.find('\n', parsed_)) != std::string::npos;) {
            std::string candidate = console.substr(parsed_, end - parsed_);
            parsed_ = end + 1;
            // Serial lines end in "\r\n".
            if (!candidate.empty() && candidate.back() == '\r') candidate.pop_back();
            const auto at = candidate.find("@@ ");
            if (at != std::string::npos) {
                // The marker may follow kernel text on the same line; everything before it is
                // dropped.
                line = candidate.substr(at);
                return true;
            }
        }
        // Pulls more output, or gives up once the deadline passes or QEMU ends.
        if (!qemu_->ReadSome(deadline)) return false;
    }
}

void GuestMachine::Send(const std::string& command) {
    if (!qemu_ || !qemu_->Write(command + "\n")) {
        ADD_FAILURE() << "cannot write to the guest's console";
    }
}

Answer GuestMachine::Await(std::chrono::seconds bound) {
    std::string line;
    if (!ReadAnswerLine(line, Clock::now() + bound)) {
        // Shows at most the last 2000 characters of the console.
        ADD_FAILURE() << "no answer from the guest within " << bound.count()
                      << " s; the console's end:\n"
                      << console().substr(console().size() > 2000 ? console().size() - 2000 : 0);
        return {};
    }
    const Answer answer = Parse(line);
    // An error answer fails the test but is still returned to the caller.
    if (answer.count("error") != 0) ADD_FAILURE() << "the guest: " << line;
    return answer;
}

void GuestMachine::Unplug(GuestPort& port) {
    ::shutdown(port.far, SHUT_RDWR);
    ::close(port.far);
    // Set to -1 so that the destructor does not close it again.
    port.far = -1;
}

}  // namespace telvis::test
