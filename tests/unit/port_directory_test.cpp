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

namespace linegate::linux_platform {
namespace {

TEST(PortDirectory, EntriesServeDriverPortsInOrder) {
    PortDirectory directory("simulated::simulated-carrier:/dev/ttyUSB7", {});
    ASSERT_NE(directory.driver_as<SimulatedModem>(0), nullptr);
    EXPECT_EQ(directory.driver_as<SimulatedModem>(1), nullptr);
    EXPECT_EQ(directory.driver_as<SerialDriver>(1), nullptr);
    ASSERT_NE(directory.driver_as<SimulatedModem>(2), nullptr);
    ASSERT_NE(directory.driver_as<SerialDriver>(3), nullptr);
    EXPECT_EQ(directory.driver_as<SerialDriver>(3)->device_path(), "/dev/ttyUSB7");
    EXPECT_EQ(directory.driver_as<SerialDriver>(4), nullptr);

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
    EXPECT_TRUE(directory.driver_as<SimulatedModem>(0)->dtr());
    EXPECT_FALSE(directory.driver_as<SimulatedModem>(1)->dtr());
    EXPECT_EQ(directory.driver_as<SimulatedModem>(0)->received(), "A\r");
    EXPECT_EQ(directory.driver_as<SimulatedModem>(1)->received(), "");
    EXPECT_EQ(directory.driver_as<SimulatedModem>(0)->reply_buffer(), "");  // "A" is no command
    // Calls on ports nobody serves go nowhere.
    directory.set_dtr(7, 1);
    EXPECT_EQ(directory.transmit(7, 'A'), 0);
    directory.deinitialise(7);
}

TEST(PortDirectory, EmptyListServesNothing) {
    PortDirectory directory("", {});
    EXPECT_EQ(directory.initialise(0, 0), 0);
    EXPECT_EQ(directory.driver_as<SerialDriver>(0), nullptr);
}

TEST(PortDirectory, WithoutAListDriverPortKIsTtySk) {
    PortDirectory directory(nullptr, {});
    ASSERT_NE(directory.driver_as<SerialDriver>(0), nullptr);
    EXPECT_EQ(directory.driver_as<SerialDriver>(0)->device_path(), "/dev/ttyS0");
    ASSERT_NE(directory.driver_as<SerialDriver>(65535), nullptr);
    EXPECT_EQ(directory.driver_as<SerialDriver>(65535)->device_path(), "/dev/ttyS65535");
    EXPECT_EQ(directory.initialise(65535, 0), 0);  // no such device
    EXPECT_EQ(directory.driver_as<SimulatedModem>(0), nullptr);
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
        SplitCase{"PrefixInsideAnEntry", "/x/rfc2217://box:2001", {"/x/rfc2217", "//box", "2001"}}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return info.param.name; });

TEST(Rfc2217Driver, ThePortDirectoryServesNetworkEntries) {
    PortDirectory directory("simulated:rfc2217://[::1]:2001:simulated", {});
    EXPECT_NE(directory.driver_as<SimulatedModem>(0), nullptr);
    ASSERT_NE(directory.driver_as<Rfc2217Driver>(1), nullptr);
    EXPECT_EQ(directory.driver_as<Rfc2217Driver>(1)->entry(), "rfc2217://[::1]:2001");
    EXPECT_NE(directory.driver_as<SimulatedModem>(2), nullptr);
    EXPECT_EQ(directory.driver_as<Rfc2217Driver>(2), nullptr);
}

}  // namespace
}  // namespace linegate::linux_platform
