// Which driver each kind of LINEGATE_PORTS entry gets: the simulated modems
// only for their exact names, the network driver for the rfc2217:// prefix,
// and a device path for everything else.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/linux/network/rfc2217_driver.h"
#include "platform/linux/ports/driver_kinds.h"
#include "platform/linux/serial/serial_driver.h"
#include "platform/linux/simulated/simulated_modem.h"

namespace linegate::linux_platform {
namespace {

enum class Kind { idle_modem, modem_with_call, network, serial };

struct Case {
    const char* entry;
    Kind kind;
};

class DriverKinds : public ::testing::TestWithParam<Case> {};

TEST_P(DriverKinds, EntryChoosesItsDriver) {
    const DriverSettings settings;
    const std::unique_ptr<PortDriver> driver =
        make_driver(DriverPlace{GetParam().entry, 4, settings, nullptr});
    ASSERT_NE(driver, nullptr);
    const auto* modem = dynamic_cast<const SimulatedModem*>(driver.get());
    switch (GetParam().kind) {
        case Kind::idle_modem:
            ASSERT_NE(modem, nullptr);
            EXPECT_FALSE(modem->carrier());
            EXPECT_EQ(driver->name(), "simulated modem on driver port 4");
            break;
        case Kind::modem_with_call:
            ASSERT_NE(modem, nullptr);
            EXPECT_TRUE(modem->carrier());
            break;
        case Kind::network:
            EXPECT_NE(dynamic_cast<const Rfc2217Driver*>(driver.get()), nullptr);
            EXPECT_EQ(driver->name(), GetParam().entry);
            break;
        case Kind::serial: {
            const auto* serial = dynamic_cast<const SerialDriver*>(driver.get());
            ASSERT_NE(serial, nullptr);
            EXPECT_EQ(serial->device_path(), GetParam().entry);
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Entries, DriverKinds,
                         ::testing::Values(Case{"simulated", Kind::idle_modem},
                                           Case{"simulated-carrier", Kind::modem_with_call},
                                           Case{"rfc2217://127.0.0.1:2001", Kind::network},
                                           Case{"rfc2217://", Kind::network},
                                           Case{"/dev/ttyUSB0", Kind::serial},
                                           Case{"simulated-carrier2", Kind::serial},
                                           Case{"simulatedx", Kind::serial},
                                           Case{"RFC2217://host:1", Kind::serial},
                                           Case{"./rfc2217://x:1", Kind::serial}));

}  // namespace
}  // namespace linegate::linux_platform
