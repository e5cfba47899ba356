/*
 * Builds one topology message about the operating system instance and hands it to the agent's
 * dispatcher. The constructor allocates the message from the dispatcher's allocator, the setters
 * fill in cores, memory, disks and network interfaces, and send stamps the time and gives the
 * message away. Until then this object owns the message and frees it on destruction. After a
 * successful send the message pointer is null, so neither a setter nor send may be called again.
 */
#include "agent/metrics/OsiInformation.h"

#include "agent/Agent.h"
#include "agent/ClusterTimeProvider.h"
#include "agent/communication/Dispatcher.h"
#include "agent/communication/GenericUniqueMessage.h"
#include "agent/communication/Message.h"
#include "agent/communication/MessageAllocator.h"
#include "agent/communication/SendContext.h"
#include "protocols/dispatching.pb-c.h"
#include "topology.pb-c.h"
#include "util/Ccsid.h"
#include "util/Preconditions.h"
#include "virtualization/Md5ToId64.h"

namespace agent {
namespace metrics {

namespace {

using OsiMessage = communication::Message<Topology__OsiInformation, topology__osi_information__init>;
using DiskMessage = communication::Message<Topology__OsiDisk, topology__osi_disk__init>;
using InterfaceMessage = communication::Message<Topology__OsiNetworkIfc, topology__osi_network_ifc__init>;
using MemoryMessage = communication::Message<Topology__OsiMemory, topology__osi_memory__init>;

Protocols__Dispatching__String* utf8(communication::MessageAllocator& allocator, const std::string& text) {
    return communication::detail::createString(allocator, text.data(), text.size(), util::ccsid::CCSID_UTF8);
}

communication::Dispatcher& dispatcherOf(Agent& agent) {
    communication::Dispatcher* dispatcher = agent.getDispatcher();
    // The constructor takes its allocator from here, so an agent must have its dispatcher before
    // this object is created.
    KESTROVA_ASSERT(dispatcher != nullptr);
    return *dispatcher;
}

}  // namespace

OsiInformation::OsiInformation(Agent& agent)
    : agent_(agent),
      allocator_(dispatcherOf(agent).getMessageAllocator()),
      message_(OsiMessage::create(allocator_).get()),
      osId_(agent.getOsiId()) {
    message_->osid = osId_;
}

OsiInformation::~OsiInformation() {
    // Null once send has handed the message over; freeing it here as well would release it twice.
    if (message_ != nullptr) communication::MessageAllocator::freeUnpacked(&message_->base);
}

std::uint64_t OsiInformation::getDiskId(std::uint64_t osId, const std::string& mountPoint) {
    // Mixes the instance id with a hash of the path, so the same mount point gets different ids
    // under different instances, while repeated reports from one instance keep the same id.
    return osId ^ virtualization::md5ToId64(mountPoint);
}

std::uint64_t OsiInformation::getNetworkInterfaceId(std::uint64_t osId, const std::string& interfaceName) {
    // Same formula as for disks, so an interface and a mount point with identical text would share
    // a number; the ids are distinct only within their own kind.
    return getDiskId(osId, interfaceName);
}

void OsiInformation::setCpuCores(const util::osapi::CoreCountInfo& coreCounts) {
    // An optional protobuf field is serialized only when its has_ flag is set, so flag and value
    // must be set together.
    message_->has_cpucores = true;
    message_->cpucores = coreCounts.real[0];
    message_->has_logicalcpucores = true;
    message_->logicalcpucores = coreCounts.logical[0];
}

void OsiInformation::setMemory(std::uint64_t totalBytes) {
    // The new element is built before the old one is freed, so if building throws, the message
    // still holds its previous memory element. Calling this again replaces the value.
    Topology__OsiMemory* memory = MemoryMessage::build(allocator_, [totalBytes](MemoryMessage& element) {
        element->has_memorytotal = true;
        element->memorytotal = totalBytes;
    });
    if (message_->memory != nullptr) communication::MessageAllocator::freeUnpacked(&message_->memory->base);
    message_->memory = memory;
    message_->has_physicalmemory = true;
    message_->physicalmemory = totalBytes;
}

void OsiInformation::setDisks(const util::osapi::DiskMountMap& mounts) {
    OsiMessage message(message_);
    for (const auto& mount : mounts) {
        Topology__OsiDisk* disk = DiskMessage::build(allocator_, [&](DiskMessage& element) {
            element->diskid = getDiskId(osId_, mount.first);
            element->name = utf8(allocator_, mount.first);
            element->has_total = true;
            element->total = mount.second.total;
            element->verbatimfilesystemtype = utf8(allocator_, mount.second.fileSystemType);
        });
        // Entries are appended to what the message already holds, so a second call with the same
        // mounts would list each disk twice.
        message.append(allocator_, &Topology__OsiInformation::n_diskusage, &Topology__OsiInformation::diskusage, disk);
    }
}

void OsiInformation::setNetworkInterfaces(const util::osapi::NetworkInterfaceMap& interfaces) {
    OsiMessage message(message_);
    for (const auto& entry : interfaces) {
        Topology__OsiNetworkIfc* networkInterface = InterfaceMessage::build(allocator_, [&](InterfaceMessage& element) {
            element->networkifcid = getNetworkInterfaceId(osId_, entry.first);
            element->name = utf8(allocator_, entry.first);
            // A speed of 0 leaves the field absent instead of reporting a zero speed.
            if (entry.second.speed != 0) {
                element->has_speed = true;
                element->speed = static_cast<std::uint64_t>(entry.second.speed);
            }
        });
        message.append(allocator_, &Topology__OsiInformation::n_networkinterface,
                       &Topology__OsiInformation::networkinterface, networkInterface);
    }
}

util::Result OsiInformation::send() {
    ClusterTimeProvider* clock = agent_.getClusterTimeProvider();
    // Checked before the message is touched: on this failure the object still owns it, so the
    // caller may send again later or let the destructor free it.
    if (clock == nullptr || !clock->hasClusterTime()) {
        return util::Result("Cluster time not yet available. Discarding OsiInformation message...");
    }
    message_->has_timestamp = true;
    message_->timestamp = static_cast<std::uint64_t>(clock->getTimeMillis());
    communication::DispatchableUniqueMessage dispatchable(&allocator_, message_->contenttype, &message_->base);
    // Ownership has passed to the dispatchable wrapper; clearing the pointer before sendAsync
    // keeps the destructor from freeing the message even if that call throws.
    message_ = nullptr;
    dispatcherOf(agent_).sendAsync(
        dispatchable,
        communication::SendContext(0, communication::Target::Server(communication::Target::ANY_SERVER),
                                   PROTOCOLS__DISPATCHING__PRIORITY__NORMAL),
        0);
    return util::Result();
}

}  // namespace metrics
}  // namespace agent
