// Which driver serves which driver port: LINEGATE_PORTS entries in order,
// simulated modems with and without a call, empty entries and ports beyond
// the list not served, /dev/ttyS<k> when the list is not set, how the list is
// split (network entries kept whole), and network entries served.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/network/rfc2217_driver.h"
#include "platform/linux/ports/driver_kinds.h"
#include "platform/linux/ports/port_directory.h"
#include "platform/linux/serial/serial_driver.h"
#include "platform/linux/simulated/simulated_modem.h"
#include "support/driver_as.h"

namespace linegate::linux_platform {
namespace {

TEST(PortDirectory, EntriesServeDriverPortsInOrder) {
    PortDirectory directory("simulated::simulated-carrier:/dev/ttyUSB7", {});
    ASSERT_NE(driver_as<SimulatedModem>(directory, 0), nullptr);
    EXPECT_EQ(driver_as<SimulatedModem>(directory, 1), nullptr);
    EXPECT_EQ(driver_as<SerialDriver>(directory, 1), nullptr);
    ASSERT_NE(driver_as<SimulatedModem>(directory, 2), nullptr);
    ASSERT_NE(driver_as<SerialDriver>(directory, 3), nullptr);
    EXPECT_EQ(driver_as<SerialDriver>(directory, 3)->device_path(), "/dev/ttyUSB7");
    EXPECT_EQ(driver_as<SerialDriver>(directory, 4), nullptr);

    EXPECT_EQ(directory.initialise(0, 0), FOSSIL_SIGNATURE);
    EXPECT_EQ(directory.initialise(1, 0), 0);
    EXPECT_EQ(directory.initialise(2, 0), FOSSIL_SIGNATURE);
    EXPECT_EQ(directory.initialise(4, 0), 0);
    EXPECT_EQ(directory.status(0) & CARRIER_DETECT, 0);
    EXPECT_EQ(directory.status(2) & CARRIER_DETECT, CARRIER_DETECT);
    EXPECT_EQ(directory.status(1), 0);
    EXPECT_FALSE(directory.device_fault(1));
}

TEST(PortDirectory, CallsReachOnlyTheirPort) {
    PortDirectory directory("simulated:simulated", {});
    directory.initialise(0, 0);
    directory.initialise(1, 0);
    directory.set_dtr(1, 0);
    directory.transmit(0, 'A');
    directory.transmit(0, '\r');
    directory.purge_input(1);
    EXPECT_TRUE(driver_as<SimulatedModem>(directory, 0)->dtr());
    EXPECT_FALSE(driver_as<SimulatedModem>(directory, 1)->dtr());
    EXPECT_EQ(driver_as<SimulatedModem>(directory, 0)->received(), "A\r");
    EXPECT_EQ(driver_as<SimulatedModem>(directory, 1)->received(), "");
    EXPECT_EQ(directory.status(0) & STATUS_INPUT_WAITING, 0);  // "A" is no command: no reply
    // Calls on ports nobody serves go nowhere.
    directory.set_dtr(7, 1);
    EXPECT_EQ(directory.transmit(7, 'A'), 0);
    directory.deinitialise(7);
}

TEST(PortDirectory, EmptyListServesNothing) {
    PortDirectory directory("", {});
    EXPECT_EQ(directory.initialise(0, 0), 0);
    EXPECT_EQ(driver_as<SerialDriver>(directory, 0), nullptr);
}

TEST(PortDirectory, WithoutAListDriverPortKIsTtySk) {
    PortDirectory directory(nullptr, {});
    ASSERT_NE(driver_as<SerialDriver>(directory, 0), nullptr);
    EXPECT_EQ(driver_as<SerialDriver>(directory, 0)->device_path(), "/dev/ttyS0");
    ASSERT_NE(driver_as<SerialDriver>(directory, 65535), nullptr);
    EXPECT_EQ(driver_as<SerialDriver>(directory, 65535)->device_path(), "/dev/ttyS65535");
    EXPECT_EQ(directory.initialise(65535, 0), 0);  // no such device
    EXPECT_EQ(driver_as<SimulatedModem>(directory, 0), nullptr);
}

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

TEST(PortDirectory, ANameWithColonsIsOneDevice) {
    const char* by_path = "/dev/serial/by-path/pci-0000:00:03.0-usb-0:1:1.0-port0";
    const std::string ports = std::string("simulated:") + by_path + ":rfc2217://box:2001";
    PortDirectory directory(ports.c_str(), {});
    EXPECT_NE(driver_as<SimulatedModem>(directory, 0), nullptr);
    ASSERT_NE(driver_as<SerialDriver>(directory, 1), nullptr);
    EXPECT_EQ(driver_as<SerialDriver>(directory, 1)->device_path(), by_path);
    EXPECT_NE(driver_as<Rfc2217Driver>(directory, 2), nullptr);
    EXPECT_EQ(driver_as<SerialDriver>(directory, 3), nullptr);
}

TEST(Rfc2217Driver, ThePortDirectoryServesNetworkEntries) {
    PortDirectory directory("simulated:rfc2217://[::1]:2001:simulated", {});
    EXPECT_NE(driver_as<SimulatedModem>(directory, 0), nullptr);
    ASSERT_NE(driver_as<Rfc2217Driver>(directory, 1), nullptr);
    EXPECT_EQ(driver_as<Rfc2217Driver>(directory, 1)->entry(), "rfc2217://[::1]:2001");
    EXPECT_NE(driver_as<SimulatedModem>(directory, 2), nullptr);
    EXPECT_EQ(driver_as<Rfc2217Driver>(directory, 2), nullptr);
}

}  // namespace
}  // namespace linegate::linux_platform
