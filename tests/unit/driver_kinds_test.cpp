// Which driver each kind of LINEGATE_PORTS entry gets: the simulated modems
// only for their exact names, the network driver for the rfc2217:// prefix,
// and a device path for everything else; and where each entry of a list
// ends (network entries kept whole, device names with colons).
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/network/rfc2217_driver.h"
#include "platform/linux/ports/driver_kinds.h"
#include "platform/linux/serial/serial_driver.h"
#include "platform/linux/simulated/simulated_modem.h"

namespace linegate::linux_platform {
namespace {

// What each kind's driver must be: a check on the driver made for `entry`.
using DriverCheck = void (*)(const PortDriver& driver, const char* entry);

void idle_modem(const PortDriver& driver, const char*) {
    const auto* modem = dynamic_cast<const SimulatedModem*>(&driver);
    ASSERT_NE(modem, nullptr);
    EXPECT_FALSE(modem->carrier());
    EXPECT_EQ(driver.name(), "simulated modem on driver port 4");
}

void modem_with_call(const PortDriver& driver, const char*) {
    const auto* modem = dynamic_cast<const SimulatedModem*>(&driver);
    ASSERT_NE(modem, nullptr);
    EXPECT_TRUE(modem->carrier());
}

void network(const PortDriver& driver, const char* entry) {
    EXPECT_NE(dynamic_cast<const Rfc2217Driver*>(&driver), nullptr);
    EXPECT_EQ(driver.name(), entry);
}

void serial(const PortDriver& driver, const char* entry) {
    const auto* device = dynamic_cast<const SerialDriver*>(&driver);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->device_path(), entry);
}

struct Case {
    const char* entry;
    DriverCheck check;
};

class DriverKinds : public ::testing::TestWithParam<Case> {};

TEST_P(DriverKinds, EntryChoosesItsDriver) {
    const DriverSettings settings;
    const std::unique_ptr<PortDriver> driver =
        make_driver(DriverPlace{GetParam().entry, 4, settings, nullptr});
    ASSERT_NE(driver, nullptr);
    GetParam().check(*driver, GetParam().entry);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, DriverKinds,
    ::testing::Values(Case{"simulated", idle_modem}, Case{"simulated-carrier", modem_with_call},
                      Case{"rfc2217://127.0.0.1:2001", network}, Case{"rfc2217://", network},
                      Case{"/dev/ttyUSB0", serial}, Case{"simulated-carrier2", serial},
                      Case{"simulatedx", serial}, Case{"RFC2217://host:1", serial},
                      Case{"./rfc2217://x:1", serial}));

struct SplitCase {
    const char* name;
    const char* list;
    std::vector<std::string> entries;
};

void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << c.name;
}

class PortListSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(PortListSplit, KeepsNetworkEntriesWhole) {
    std::vector<std::string> entries;
    for (std::string_view e : split_port_list(GetParam().list)) {
        entries.emplace_back(e);
    }
    EXPECT_EQ(entries, GetParam().entries);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, PortListSplit,
    ::testing::Values(
        SplitCase{"Devices", "/dev/ttyS0::simulated", {"/dev/ttyS0", "", "simulated"}},
        SplitCase{
            "NetworkFirst", "rfc2217://box:2001:/dev/ttyS1", {"rfc2217://box:2001", "/dev/ttyS1"}},
        SplitCase{
            "NetworkLast", "simulated:rfc2217://box:2001", {"simulated", "rfc2217://box:2001"}},
        SplitCase{"Ipv6",
                  "rfc2217://[fd00::7]:2001:rfc2217://[::1]:2002:",
                  {"rfc2217://[fd00::7]:2001", "rfc2217://[::1]:2002", ""}},
        SplitCase{"NoPortTakesTheNextEntry",
                  "rfc2217://box:simulated:simulated",
                  {"rfc2217://box:simulated", "simulated"}},
        SplitCase{"UnclosedBracketTakesTheRest",
                  "rfc2217://[::1:2001:simulated",
                  {"rfc2217://[::1:2001:simulated"}},
        // A colon ends a device path only where an absolute path, a driver
        // kind or an empty entry begins: "//box" is a path, "2001" is not.
        SplitCase{"PrefixInsideAnEntry", "/x/rfc2217://box:2001", {"/x/rfc2217", "//box:2001"}},
        SplitCase{"ByPathName",
                  "/dev/serial/by-path/pci-0000:00:03.0-usb-0:1:1.0-port0",
                  {"/dev/serial/by-path/pci-0000:00:03.0-usb-0:1:1.0-port0"}},
        SplitCase{"ByIdNameBetweenNetworkEntries",
                  "rfc2217://box:2001:/dev/serial/by-id/usb-QEMU_QEMU_USB_SERIAL_1-0000:00:03.0-1-"
                  "if00-port0:rfc2217://[fd00::7]:2002",
                  {"rfc2217://box:2001",
                   "/dev/serial/by-id/usb-QEMU_QEMU_USB_SERIAL_1-0000:00:03.0-1-if00-port0",
                   "rfc2217://[fd00::7]:2002"}},
        SplitCase{"NamesWithColonsSideBySide",
                  "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1.2:1.0-port0:/dev/serial/by-path/"
                  "pci-0000:00:14.0-usb-0:1.3:1.0-port0",
                  {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:1.2:1.0-port0",
                   "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1.3:1.0-port0"}},
        SplitCase{"NameWithColonsThenEveryKind",
                  "/dev/a:1:simulated:/dev/b:2:simulated-carrier:/dev/c:3::/dev/d:4:rfc2217://e:5",
                  {"/dev/a:1", "simulated", "/dev/b:2", "simulated-carrier", "/dev/c:3", "",
                   "/dev/d:4", "rfc2217://e:5"}},
        SplitCase{"NameWithColonsLast",
                  "simulated:/dev/serial/by-path/pci-0000:00:03.0-usb-0:1:1.0-port0:",
                  {"simulated", "/dev/serial/by-path/pci-0000:00:03.0-usb-0:1:1.0-port0", ""}},
        // Only a whole kind's name begins an entry: a name that only starts
        // like one stays in the path.
        SplitCase{"KindNamesInsideAPath",
                  "/dev/x:simulatedx:simulated-carrierx:rfc2217:/dev/y",
                  {"/dev/x:simulatedx:simulated-carrierx:rfc2217", "/dev/y"}},
        SplitCase{"RelativeNameAfterAPathIsPartOfIt", "/dev/ttyS0:ttyS1", {"/dev/ttyS0:ttyS1"}},
        // The simulated modems end where their name does, so what comes
        // after them begins an entry of its own, as it always has.
        SplitCase{"AfterASimulatedModem",
                  "simulated:ttyS1:simulated-carrier:x:y",
                  {"simulated", "ttyS1", "simulated-carrier", "x:y"}},
        SplitCase{"NetworkEntryEndsAtTheColonAfterItsPort",
                  "rfc2217://box:2001:2002",
                  {"rfc2217://box:2001", "2002"}},
        SplitCase{"LeadingColons", "::/dev/ttyS1", {"", "", "/dev/ttyS1"}},
        SplitCase{"Empty", "", {""}}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return info.param.name; });

}  // namespace
}  // namespace linegate::linux_platform
