// Which driver serves which driver port: LINEGATE_PORTS entries in order,
// simulated modems with and without a call, empty entries and ports beyond
// the list not served, and /dev/ttyS<k> when the list is not set.
#include <gtest/gtest.h>

#include <string>

#include "platform/linux/port_directory.h"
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

}  // namespace
}  // namespace linegate::linux_platform
