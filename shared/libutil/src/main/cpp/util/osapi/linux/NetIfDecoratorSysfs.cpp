/*
 * Fills in speed and traffic counters for the interfaces already in the map; it adds and removes
 * none, so the collectors have to run first. For each name it reads three small files under the
 * sysfs root, and each reading stands alone: a failed one leaves a debug message and its field as
 * it was, and the next is still tried.
 */
#include "util/osapi/linux/NetIfDecoratorSysfs.h"

#include <cstdint>
#include <cstdlib>
#include <limits>

#include <boost/format.hpp>

#include "util/osapi/ErrorText.h"
#include "util/osapi/sysfs/SysfsReaders.h"

namespace util {
namespace osapi {
namespace linux {

namespace {

const int64_t BITS_PER_MEGABIT = 1000000;

// Text that does not start with a number gives 0, which the speed check below then rejects.
int64_t toNumber(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

}  // namespace

Result NetIfDecoratorSysfs::process(NetworkInterfaceMap& interfaces) {
    for (auto& entry : interfaces) {
        const std::string& name = entry.first;
        NetworkInterfaceData& data = entry.second;
        const std::string directory = "class/net/" + name + "/";
        // Each format passed here takes exactly two arguments, the interface name and then the
        // failure text.
        auto failed = [this, &name](const char* format, const Result& failure) {
            debug(operationScopedMessage("process", (boost::format(format) % name % failure.getMessage()).str()));
        };

        std::string text;
        Result read = sysfs::readSysfsFile(text, directory + "speed", getRoot());
        if (!read.isSuccess()) {
            failed("Failed to determine link speed of network interface '%1%': %2%", read);
        } else {
            // The file may hold -1 when the link speed is unknown, so a value of 0 or less is
            // refused; 1000 is stored as 1000000000 bits per second.
            const int64_t megabits = toNumber(text);
            // Beyond this the product would not fit: no link is that fast.
            if (megabits > 0 && megabits <= std::numeric_limits<int64_t>::max() / BITS_PER_MEGABIT) {
                data.speed = megabits * BITS_PER_MEGABIT;
            } else {
                debug(operationScopedMessage(
                    "process",
                    (boost::format("Raw link speed value (%1%) of network interface '%2%' is invalid") % text % name)
                        .str()));
            }
        }

        read = sysfs::readSysfsFile(text, directory + "statistics/rx_bytes", getRoot());
        if (!read.isSuccess()) {
            failed("Failed to determine I/O RX of network interface '%1%': %2%", read);
        } else {
            data.receivedBytes = toNumber(text);
        }

        read = sysfs::readSysfsFile(text, directory + "statistics/tx_bytes", getRoot());
        if (!read.isSuccess()) {
            failed("Failed to determine I/O TX of network interface '%1%': %2%", read);
        } else {
            data.transmittedBytes = toNumber(text);
        }
    }
    return Result();
}

}  // namespace linux
}  // namespace osapi
}  // namespace util
