// Which driver serves which driver port: LINEGATE_PORTS entries in order,
// simulated modems with and without a call, empty entries and ports beyond
// the list not served, /dev/ttyS<k> when the list is not set, and a device
// name with colons served as one device.
#include <gtest/gtest.h>

#include <string>

#include "platform/linux/network/rfc2217_driver.h"
#include "platform/linux/ports/port_directory.h"
#include "platform/linux/serial/serial_driver.h"
#include "platform/linux/simulated/simulated_modem.h"
#include "support/driver_as.h"

namespace linegate::linux_platform {
namespace {

// The list splits at its colons into ports 0 to 3: a modem, an empty entry that still uses up port
// 1, a modem with a call, and a device. Port 4 lies past the end.
TEST(PortDirectory, EntriesServeDriverPortsInOrder) {
    PortDirectory directory("simulated::simulated-carrier:/dev/ttyUSB7", {});
    ASSERT_NE(driver_as<SimulatedModem>(directory, 0), nullptr);
    // Asked for as either driver type, the empty entry gives null. The entries after it keep their
    // numbers instead of moving up.
    EXPECT_EQ(driver_as<SimulatedModem>(directory, 1), nullptr);
    EXPECT_EQ(driver_as<SerialDriver>(directory, 1), nullptr);
    ASSERT_NE(driver_as<SimulatedModem>(directory, 2), nullptr);
    ASSERT_NE(driver_as<SerialDriver>(directory, 3), nullptr);
    EXPECT_EQ(driver_as<SerialDriver>(directory, 3)->device_path(), "/dev/ttyUSB7");
    EXPECT_EQ(driver_as<SerialDriver>(directory, 4), nullptr);

    EXPECT_EQ(directory.initialise(0, 0), FOSSIL_SIGNATURE);
    // An unserved port answers 0 where a served one answers the signature, so a caller can tell
    // them apart by the return value alone.
    EXPECT_EQ(directory.initialise(1, 0), 0);
    EXPECT_EQ(directory.initialise(2, 0), FOSSIL_SIGNATURE);
    EXPECT_EQ(directory.initialise(4, 0), 0);
    EXPECT_EQ(directory.status(0) & CARRIER_DETECT, 0);
    EXPECT_EQ(directory.status(2) & CARRIER_DETECT, CARRIER_DETECT);
    EXPECT_EQ(directory.status(1), 0);
    EXPECT_FALSE(directory.device_fault(1));
}

// Both entries are the same kind of modem, so a call routed to the wrong port would show in the
// other one's DTR or received text.
TEST(PortDirectory, CallsReachOnlyTheirPort) {
    PortDirectory directory("simulated:simulated", {});
    directory.initialise(0, 0);
    directory.initialise(1, 0);
    // Only port 1 loses DTR; port 0 keeps the DTR it has after initialise, which the checks below
    // rely on.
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

// A null list differs from an empty one: null maps each port number to a ttyS name, while ""
// serves nothing.
TEST(PortDirectory, WithoutAListDriverPortKIsTtySk) {
    PortDirectory directory(nullptr, {});
    ASSERT_NE(driver_as<SerialDriver>(directory, 0), nullptr);
    EXPECT_EQ(driver_as<SerialDriver>(directory, 0)->device_path(), "/dev/ttyS0");
    ASSERT_NE(driver_as<SerialDriver>(directory, 65535), nullptr);
    EXPECT_EQ(driver_as<SerialDriver>(directory, 65535)->device_path(), "/dev/ttyS65535");
    // The driver exists and knows its path, yet initialise gives 0: having a driver for a port
    // does not mean that its device can be opened.
    EXPECT_EQ(directory.initialise(65535, 0), 0);  // no such device
    EXPECT_EQ(driver_as<SimulatedModem>(directory, 0), nullptr);
}

// Cutting at every colon would make nine pieces of this list. Three entries are expected: the
// modem, the whole by-path name with its four colons, and the rfc2217 address with its own two.
// Port 3 is therefore already past the end.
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

}  // namespace
}  // namespace linegate::linux_platform
