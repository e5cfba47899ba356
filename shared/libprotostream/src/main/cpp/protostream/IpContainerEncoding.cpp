/*
 * Writes an IP container and its addresses into encoders that the caller has opened, and finishes
 * each of them. Because the stream is filled backwards, the port is written before the addresses
 * and ends up behind them on the wire.
 */
#include "protostream/IpContainerEncoding.h"

namespace protostream {

namespace {
// Address bytes sent per address type; types above 6 send none.
constexpr unsigned ADDRESS_LENGTHS[] = {0, 0, 0, 0, 4, 0, 16};
}  // namespace

void encodeIpNumber(const util::IpContainer::Address& address,
                    protocols::messages::attachment::IpNumberEncoder& encoder) {
    const unsigned type = address.getType();
    encoder.writeProtocoltype(static_cast<std::int32_t>(type));
    // A type past the end of the table must not index it: 4 gives 4 bytes, 6 gives 16, and 7 or
    // more gives 0.
    const unsigned length = type < sizeof ADDRESS_LENGTHS / sizeof ADDRESS_LENGTHS[0] ? ADDRESS_LENGTHS[type] : 0;
    encoder.writeValue(address.getBytes(), length);
    encoder.finish();
}

void encodeIpContainer(const util::IpContainer* container, int portOverride,
                       protocols::messages::attachment::IpContainerEncoder& encoder) {
    if (portOverride >= 0) {
        encoder.writePortNo(portOverride);
    } else if (container != nullptr && container->getPort() >= 0) {
        encoder.writePortNo(container->getPort());
    }
    if (container != nullptr) {
        const std::vector<util::IpContainer::Address>& addresses = container->getAddresses();
        // Written last to first: they read in container order.
        for (auto address = addresses.rbegin(); address != addresses.rend(); ++address) {
            // Makes the container encoder inactive until encodeIpNumber finishes this one; the
            // next turn and the final finish() depend on that.
            protocols::messages::attachment::IpNumberEncoder number = encoder.startIpnumbers();
            encodeIpNumber(*address, number);
        }
    }
    encoder.finish();
}

void encodeIpContainerMessage(const util::IpContainer& container,
                              protocols::messages::attachment::IpContainerEncoder& encoder) {
    encodeIpContainer(&container, -1, encoder);
}

}  // namespace protostream
