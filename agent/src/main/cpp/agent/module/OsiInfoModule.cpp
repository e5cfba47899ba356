/*
 * Builds the message that tells the server about the host, its network, its cloud surroundings and
 * the process group of this agent. The constructor copies the process-group data; initialize then
 * reads the fixed host facts once, starts the cloud, hypervisor and PaaS detections in the
 * background and registers two periodic tasks. When its turn comes, sendOsiInformation composes a
 * message from the detections that are done by then and leaves out the rest, so later messages can
 * carry more than earlier ones. The futures are shared between threads and guarded by lock_.
 * initialize has to run before a message is composed, since it sets agent_ and the logs.
 */
#include "agent/module/OsiInfoModule.h"

#include <algorithm>

#include <boost/make_shared.hpp>

#include "agent/Agent.h"
#include "agent/ClusterTimeProvider.h"
#include "agent/Configuration.h"
#include "agent/communication/AutoPointer.h"
#include "agent/communication/Message.h"
#include "agent/communication/MessageAllocator.h"
#include "agent/communication/PeriodicTaskHandlers.h"
#include "agent/customprops/CustomPropertiesMsgBuilder.h"
#include "agent/metrics/OsiInformation.h"
#include "agent/module/AwsInfoUtil.h"
#include "protocols/dispatching.pb-c.h"
#include "protocols/messages.pb-c.h"
#include "topology.pb-c.h"
#include "util/BaseException.h"
#include "util/Ccsid.h"
#include "util/DebugLog.h"
#include "util/ExceptionText.h"
#include "util/HashBytes.h"
#include "util/IpAddress.h"
#include "util/LockGuard.h"
#include "util/Log.h"
#include "util/OsApi.h"
#include "util/async/Async.h"
#include "util/osapi/ICpu.h"
#include "util/osapi/INetwork.h"
#include "util/platform.h"
#include "virtualization/ReportedPlatformString.h"
#include "virtualization/cloud/CloudDetection.h"

namespace agent {
namespace module {

namespace {

using communication::MessageAllocator;
using OsiMessage = communication::Message<Topology__OsiInformation, topology__osi_information__init>;
using PgiMessage = communication::Message<Topology__ProcessGroupInstance, topology__process_group_instance__init>;
using AwsMessage = communication::Message<Topology__AWSInfo, topology__awsinfo__init>;
using AwsDiskMessage = communication::Message<Topology__AWSDisk, topology__awsdisk__init>;
using GceMessage =
    communication::Message<Topology__GoogleComputeEngineInfo, topology__google_compute_engine_info__init>;
using PaasMessage = communication::Message<Topology__PaasInfo, topology__paas_info__init>;
using AzureWebsiteMessage = communication::Message<Topology__AzureWebsiteInfo, topology__azure_website_info__init>;
using PgiPaasMessage =
    communication::Message<Topology__ProcessSpecificPaasInfo, topology__process_specific_paas_info__init>;
using PgiAzureMessage = communication::Message<Topology__ProcessSpecificAzureWebsiteInfo,
                                               topology__process_specific_azure_website_info__init>;
using CfInfoMessage = communication::Message<Topology__CloudFoundryInfo, topology__cloud_foundry_info__init>;
using CfInstanceMessage =
    communication::Message<Topology__CloudFoundryAppInstance, topology__cloud_foundry_app_instance__init>;
using InterfaceMessage = communication::Message<Topology__OsiNetworkIfc, topology__osi_network_ifc__init>;
using IpMessage = communication::Message<Protocols__Messages__Ip, protocols__messages__ip__init>;
using MacMessage = communication::Message<Protocols__Messages__MAC, protocols__messages__mac__init>;

// The text is the lookup key in the flag registry, so changing it would detach the flag from the
// settings that name it.
const char* const DISABLE_EC2_HINTS_FLAG = "debugDisableZEB11890VirtualizationDetectionNative";
// Part of every id that gceId derives: another value would give known instances and zones new ids.
const std::uint64_t GCE_SEED = 0xE17A1465;
// The periodic tasks: every 6 and 90 ticks of the event timer.
const std::uint16_t OSI_PERIODS = 6;
const std::uint16_t CUSTOM_PROPERTIES_PERIODS = 90;

// Process-group types 0 to 26 as protocols.global.ProcessType.
const std::int32_t PROCESS_TYPES[] = {
    0,   // none
    10,  // Java
    14,  // vemor
    12,  // Tomcat
    13,  // WebSphere_AS
    18,  // GlassFish
    17,  // WebLogic
    16,  // JBoss
    3,   // Apache
    19,  // IIS
    28,  // nodejs
    26,  // ruby
    26,  // ruby_webserver
    33,  // php-fpm
    31,  // varnish
    30,  // nginx
    11,  // dotNet
    10,  // ColdFusion
    38,  // Go
    41,  // IIB
    33,  // php-cli
    42,  // CICS-TOR
    43,  // CICS-AOR
    44,  // IMS-Control
    45,  // IMS_Mpr
    46,  // IMS-Connect
    33,  // php-cgi
};

// Indexed by the values that PROCESS_TYPES yields, so the order is fixed. The last name has index
// 41, while PROCESS_TYPES goes up to 46; processTypeName prints the types beyond the end as
// numbers.
const char* const PROCESS_TYPE_NAMES[] = {
    "UNKNOWN",
    "LINUX_SYSTEM",
    "ORACLE_DB",
    "APACHE_HTTPD",
    "WINDOWS_SYSTEM",
    "WINDOWS_SERVICE",
    "MSSQL",
    "DB2",
    "IIS",
    "MYSQL",
    "JAVA",
    "DOTNET",
    "TOMCAT",
    "WEBSPHERE",
    "ZELUM",
    "ALLOTHER",
    "JBOSS",
    "WEBLOGIC",
    "GLASSFISH",
    "IIS_APP_POOL",
    "POSTGRES",
    "MONGODB",
    "CASSANDRA",
    "MEMCACHED",
    "COUCHDB",
    "REDIS",
    "RUBY",
    "PERL",
    "NODE_JS",
    "PYTHON",
    "NGINX",
    "VARNISH_CACHE",
    "HAPROXY",
    "PHP",
    "AWS_RDS",
    "ERLANG",
    "DOCKERDEAMON",
    "MONGODB_ROUTER",
    "GO",
    "SAP",
    "AIX_SYSTEM",
    "IBM_INTEGRATION_BUS",
};

// Maps a value outside low to high, both included, to 0, so that a cast to a protocol enum never
// carries a number beyond the expected range. With 1 to 8, 8 stays 8 and 9 becomes 0.
std::int32_t inRange(std::int32_t value, std::int32_t low, std::int32_t high) {
    return value >= low && value <= high ? value : 0;
}

// The ccsid states the encoding of value. Texts held by the agent mostly go in with its code page,
// cloud metadata as UTF-8 through utf8(); a wrong choice garbles the text on platforms whose code
// page is not ASCII based.
Protocols__Dispatching__String* text(MessageAllocator& allocator, const std::string& value, std::uint16_t ccsid) {
    return communication::detail::createString(allocator, value.data(), value.size(), ccsid);
}

Protocols__Dispatching__String* utf8(MessageAllocator& allocator, const std::string& value) {
    return text(allocator, value, util::ccsid::CCSID_UTF8);
}

// The AWS and Azure ids of a text.
std::uint64_t awsId(const std::string& value) {
    return util::hashBytes16(value.data(), value.size(), util::ccsid::CCSID_UTF8);
}

// Ids of Google instances and zones use another hash than awsId, so the same text gives unrelated
// ids in the two. The protocol field is signed: a hash of 2^63 or more shows up as a negative
// number with the same bits.
std::int64_t gceId(const std::string& value) {
    return static_cast<std::int64_t>(util::hashBytes(value.data(), value.size(), GCE_SEED));
}

// The 4 address bytes of IPv4 (family 4) or the 16 of IPv6 (family 6) at
// `bytes`; null for any other family.
Protocols__Messages__Ip* createIp(MessageAllocator& allocator, const unsigned char* bytes, int family) {
    // The caller must provide as many readable bytes as the family implies, 4 or 16; nothing here
    // can check it.
    if (family != 4 && family != 6) return nullptr;
    return IpMessage::build(allocator, [&](IpMessage& ip) {
        ip->value = communication::detail::copyBytes(allocator, bytes, family == 4 ? 4 : 16);
    });
}

// A parsed address keeps IPv4 in its last four bytes.
Protocols__Messages__Ip* createIp(MessageAllocator& allocator, const util::IpAddress& address) {
    const int family = address.getFamily();
    return createIp(allocator, family == 4 ? address.getBytes() + 12 : address.getBytes(), family);
}

// Null while the metadata is incomplete: the server then gets no AWS part at all instead of a
// partial one, and restartIncompleteCloudDetectionLocked starts another detection once the message
// is composed.
Topology__AWSInfo* createAwsInfo(MessageAllocator& allocator, virtualization::cloud::ec2::Ec2Metadata ec2) {
    if (!ec2.complete) return nullptr;
    return AwsMessage::build(allocator, [&](AwsMessage& aws) {
        aws->instanceid = awsId(ec2.instanceId);
        aws->instanceidstring = utf8(allocator, ec2.instanceId);
        // Optional scalars of protobuf-c have a separate has_ flag and are dropped when packing
        // unless it is set, which is why the flag is set beside each such value. Texts and
        // sub-messages need none, as a null pointer means absent.
        aws->has_availabilityzoneid = true;
        aws->availabilityzoneid = awsId(ec2.availabilityZone);
        aws->availabilityzonestring = utf8(allocator, ec2.availabilityZone);
        for (const std::string& group : ec2.securityGroups) {
            aws.append(allocator, &Topology__AWSInfo::n_securitygroups, &Topology__AWSInfo::securitygroups,
                       utf8(allocator, group));
        }
        aws->instancetype = utf8(allocator, ec2.instanceType);
        aws->amiid = utf8(allocator, ec2.amiId);
        aws->publichostname = utf8(allocator, ec2.publicHostname);
        aws->localhostname = utf8(allocator, ec2.localHostname);
        // An instance without a public address has none to report.
        aws->publicipv4 = createIp(allocator, ec2.publicIpv4);
        aws->localipv4 = createIp(allocator, ec2.localIpv4);
        for (const auto& device : ec2.blockDeviceMapping) {
            // Looks the disk up by the mapped value of the entry, the same text that becomes the
            // disk id below, not by the key of the map.
            const virtualization::cloud::ec2::DiskType type = ec2.getBlockDeviceMapping(-1, device.second).first;
            Topology__AWSDisk* disk = AwsDiskMessage::build(allocator, [&](AwsDiskMessage& element) {
                element->diskid = awsId(device.second);
                element->has_awsdisktype = true;
                // Only EBS and INSTANCE go to the server as they are; other disk types are
                // reported as 0, with the disk still listed.
                element->awsdisktype = static_cast<Protocols__Global__AWSDISKTYPE>(
                    type == virtualization::cloud::ec2::EBS || type == virtualization::cloud::ec2::INSTANCE ? type : 0);
            });
            aws.append(allocator, &Topology__AWSInfo::n_diskinfo, &Topology__AWSInfo::diskinfo, disk);
        }
    });
}

}  // namespace

// The defaults call the real detections. A caller of the module's constructor can pass other
// functions instead, for example to get fixed results without asking a cloud service. The first
// three run on background threads, so a replacement must cope with that; osBits is called directly
// by initialize.
OsiInfoModule::Sources::Sources()
    : cloud([](const util::DebugLog* debugLog, util::Log* log, const util::FlagRegistry::BoolHandle& hintBased) {
          return virtualization::cloud::detectCloud(debugLog, log, hintBased);
      }),
      hypervisor([](const util::DebugLog* debugLog) { return virtualization::hypervisor::detectHypervisor(debugLog); }),
      paas([](const util::DebugLog* debugLog, util::Log* log, bool inKubernetes) {
          return virtualization::paas::get_paas_vendor_data(debugLog, log, inKubernetes);
      }),
      osBits([] { return util::platform::getOsBits(); }) {}

// Works only on the data passed in and touches no agent, which is known from initialize on. An
// empty customProperties is allowed: initialize then installs a generator of its own.
OsiInfoModule::OsiInfoModule(const processgroupid::ProcessGroupIdResult& processGroupData,
                             CustomPropertiesGenerator customProperties, Sources sources)
    : sources_(std::move(sources)),
      customProperties_(std::move(customProperties)),
      inKubernetesPod_(false),
      lock_(pool_.get(), APR_THREAD_MUTEX_UNNESTED),
      agent_(nullptr),
      osVersion_("Unknown"),
      osBitness_(0),
      cloudFailureLogged_(false),
      hypervisorFailureLogged_(false),
      paasFailureLogged_(false),
      badAddressLogged_(false) {
    processGroup_.processType = toProcessType(processGroupData.processGroupType);
    // Copies: the agent may compute its process-group data again.
    processGroup_.instanceName = processGroupData.groupName;
    processGroup_.groupName = processGroupData.groupName;
    processGroup_.nodeName = processGroupData.nodeName;
    // The item count comes with the data, so it is capped at PGI_MAX_ITEMS to keep the loop within
    // the item array.
    const std::uint64_t count =
        std::min<std::uint64_t>(processGroupData.groupIdItemCount, processgroupid::PGI_MAX_ITEMS);
    for (std::uint64_t index = 0; index < count; ++index) {
        const processgroupid::ProcessGroupIdItem& item = processGroupData.groupIdItems[index];
        std::optional<std::string> value;
        // A null or empty value counts as absent, so compose leaves its field out instead of
        // sending an empty text. If a key occurs twice, the later item decides, even when it is
        // empty.
        if (item.value != nullptr && item.value[0] != '\0') value = std::string(item.value);
        switch (item.key) {
            case processgroupid::PGI_KEY_JAVA_MAIN_CLASS:
                processGroup_.javaMainClass = value;
                break;
            case processgroupid::PGI_KEY_ENVIRONMENT_ID:
                processGroup_.environmentId = value;
                break;
            case processgroupid::PGI_KEY_CLOUD_FOUNDRY_APP_NAME:
                processGroup_.cloudFoundryAppName = value;
                break;
            case processgroupid::PGI_KEY_KUBERNETES_BASEPODNAME:
                // The presence of the key is enough here; its value may be null or empty. The
                // result is handed to the PaaS detection.
                inKubernetesPod_ = true;
                break;
            default:
                break;
        }
    }
}

// Dropping the futures joins detections still running.
OsiInfoModule::~OsiInfoModule() {
    // The running tasks hold a plain pointer to the object in debugLog_. Resetting the futures in
    // the destructor body ends the tasks before any member is destroyed, whatever the order of the
    // members. The tasks capture copies and not this, so they don't need lock_ themselves while it
    // is held here.
    util::LockGuard guard(lock_);
    cloudFuture_.reset();
    hypervisorFuture_.reset();
    paasFuture_.reset();
}

// Translates an index into PROCESS_TYPES; anything outside 1 to 26 gives 0, the unknown type. For
// example 10 gives 28, which processTypeName calls NODE_JS. Two indexes may share a type: 11 and
// 12 both give 26.
std::int32_t OsiInfoModule::toProcessType(std::int64_t processGroupType) {
    if (processGroupType < 1 || processGroupType > 26) return 0;
    return PROCESS_TYPES[processGroupType];
}

// For the log only. Index 21 of PROCESS_TYPES is type 42, one past the last name, and is printed
// as "Protocols__Global__ProcessType(42)"; negative values take the same way.
std::string OsiInfoModule::processTypeName(std::int32_t processType) {
    const std::int32_t named = static_cast<std::int32_t>(sizeof PROCESS_TYPE_NAMES / sizeof PROCESS_TYPE_NAMES[0]);
    if (processType >= 0 && processType < named) return PROCESS_TYPE_NAMES[processType];
    return "Protocols__Global__ProcessType(" + std::to_string(processType) + ")";
}

// The order matters: agent_ and debugLog_ must be set before the detections start, and the host
// facts must be complete before the periodic tasks are registered. Those facts are written without
// lock_, because nothing composes a message until then.
void OsiInfoModule::initialize(Agent& agent) {
    agent_ = &agent;
    hostId_ = agent.getHostId();
    boost::shared_ptr<util::OsApi> osApi = agent.getOsApi();
    // A failed read is tolerated: compose leaves the core count out when it is 0.
    static_cast<void>(osApi->getCpu()->getCoreCountData(coreCounts_));
    std::string distribution;
    try {
        distribution = util::platform::getOsDistribution();
    } catch (const util::BaseException&) {
        // No release file names the distribution.
        distribution = "Unknown";
    }
    char kernel[256];
    util::platform::getKernelRelease(kernel, sizeof kernel);
    // Gives a text such as "Debian (kernel 6.1.0)", or "Unknown (kernel 6.1.0)" without a known
    // distribution.
    osVersion_ = distribution + " (kernel " + kernel + ")";
    const std::uint8_t bits = sources_.osBits();
    // Protocol values: 1 for 32 bits, 2 for 64 bits. 0 stands for any other answer, and compose
    // then omits the field.
    osBitness_ = bits == 32 ? 1 : bits == 64 ? 2 : 0;
    // The process-group data takes precedence; the technology index of the agent is asked only if
    // that data gave no known type. It goes through the same table, so the result may still be 0.
    if (processGroup_.processType == 0) processGroup_.processType = toProcessType(agent.getOsiTechnologyIndex());
    util::FlagRegistry& flags = agent.getFlagRegistry();
    // Must exist before the first detection starts, since each one receives the plain pointer. The
    // object is not replaced later, so a restarted cloud detection can use it too.
    debugLog_.reset(new util::DebugLog(agent.getLog(), flags.getBoolFlag("debugVirtualizationDetectionNative", false)));
    {
        util::LockGuard guard(lock_);
        startCloudDetection();
        const util::DebugLog* debugLog = debugLog_.get();
        // The task gets its own copy of the function and so doesn't reach into the module from its
        // thread. The same goes for the PaaS function and the Kubernetes flag below.
        auto hypervisor = sources_.hypervisor;
        hypervisorFuture_ = util::async::run([hypervisor, debugLog] { return hypervisor(debugLog); });
        auto paas = sources_.paas;
        util::Log* log = agent.getLog();
        const bool inKubernetesPod = inKubernetesPod_;
        paasFuture_ =
            util::async::run([paas, debugLog, log, inKubernetesPod] { return paas(debugLog, log, inKubernetesPod); });
    }
    // The interface read writes debug lines under its own switch; the facade's
    // switch is given back afterwards.
    const util::FlagRegistry::BoolHandle previous = osApi->getDebugFlag();
    osApi->setDebugFlag(flags.getBoolFlag("debugHostAddressesNative", false));
    // Read once: every message repeats this snapshot, so interfaces or addresses that change later
    // are not seen. The result is ignored because a message without interfaces is still useful.
    static_cast<void>(osApi->getNetwork()->getInterfaceData(networkInterfaces_));
    osApi->setDebugFlag(previous);

    communication::PeriodicMessageCenter& center = agent.getPeriodicMessageCenter();
    typedef communication::detail::PeriodicEventTaskHandler<OsiMessage> Handler;
    // The handler keeps a plain this, so the module has to outlive the periodic task registered
    // with it.
    auto task =
        boost::make_shared<Handler>([this](MessageAllocator& allocator) { return sendOsiInformation(allocator); });
    communication::PeriodicTaskSettings osiSettings;
    osiSettings.name = "sendOsiInformation";
    osiSettings.periods = OSI_PERIODS;
    Handler::registerWith(center, PROTOCOLS__DISPATCHING__CONTENT__TYPE__OSI_INFO, task, osiSettings);
    // A generator passed to the constructor wins. Otherwise a builder is created from the
    // process-group data and kept in a member, because the generator captures only a plain pointer
    // to it.
    if (!customProperties_) {
        customPropertiesBuilder_.reset(
            new customprops::CustomPropertiesMsgBuilder(agent.getProcessGroupIdData(), nullptr));
        const customprops::CustomPropertiesMsgBuilder* builder = customPropertiesBuilder_.get();
        customProperties_ = [builder](MessageAllocator& allocator) { return builder->buildIdInputsMessage(allocator); };
    }
    addPeriodicCustomPropertiesTask(center, customProperties_, "sendCustomPropertiesMsg", CUSTOM_PROPERTIES_PERIODS,
                                    true);
    util::Log* log = agent.getLog();
    if (log != nullptr && log->isEnabled(util::Log::LOG_INFO)) {
        log->logAligned(util::Log::LOG_INFO, 30, "ProcessType", "%s",
                        processTypeName(processGroup_.processType).c_str());
    }
}

// Starts a detection and puts its future in place of the previous one, whose result is lost with
// it. The caller holds lock_, and agent_ and debugLog_ must be set. The flag is looked up again
// for each start.
void OsiInfoModule::startCloudDetection() {
    const util::FlagRegistry::BoolHandle hintBased =
        agent_->getFlagRegistry().getBoolFlag(DISABLE_EC2_HINTS_FLAG, false);
    auto cloud = sources_.cloud;
    const util::DebugLog* debugLog = debugLog_.get();
    util::Log* log = agent_->getLog();
    cloudFuture_ = util::async::run([cloud, debugLog, log, hintBased] { return cloud(debugLog, log, hintBased); });
}

// False before initialize, when the futures are still empty. A failed detection counts as done as
// well, so true doesn't promise any results. The answer can turn back to false when an incomplete
// cloud detection is restarted.
bool OsiInfoModule::areDetectionsDone() {
    util::LockGuard guard(lock_);
    return cloudFuture_ && cloudFuture_->isDone() && hypervisorFuture_ && hypervisorFuture_->isDone() && paasFuture_ &&
           paasFuture_->isDone();
}

// Gives the result of a detection without waiting for it: nullopt when it was not started, is
// still running or has failed. The caller holds lock_. The name serves the warning only.
template <class T>
std::optional<T> OsiInfoModule::finished(const Future<T>& future, bool& failureLogged, const char* name) {
    if (!future || !future->isDone()) return std::nullopt;
    try {
        // isDone was true above, so the call returns at once or throws what the detection threw;
        // the wait without limit never comes into play.
        return future->get(-1);
    } catch (const std::exception& error) {
        // The outcome stays the same: once is enough.
        if (!failureLogged) {
            // Each detection has its own flag, so a failure of one doesn't hide the warning about
            // another.
            failureLogged = true;
            KESTROVA_LOGF(agent_->getLog(), util::Log::LOG_WARNING, "%s detection failed: %s", name,
                          util::getExceptionText(error).c_str());
        }
        return std::nullopt;
    }
}

// For callers that don't hold lock_; sendOsiInformation already holds it and calls the Locked
// variant directly.
void OsiInfoModule::restartIncompleteCloudDetection() {
    util::LockGuard guard(lock_);
    restartIncompleteCloudDetectionLocked();
}

// The caller holds lock_. It is an unnested mutex, so taking it a second time on the same thread
// would not work.
void OsiInfoModule::restartIncompleteCloudDetectionLocked() {
    const std::optional<virtualization::cloud::CLOUD_DATA> cloud = finished(cloudFuture_, cloudFailureLogged_, "Cloud");
    // Restarts only after a detection that found EC2 but could not read all its metadata. A failed
    // detection, or one that found no EC2, is final. Because the old future is done, replacing it
    // doesn't wait for a running task.
    if (cloud && cloud->ec2 && !cloud->ec2->complete) startCloudDetection();
}

// Called by the periodic task. Null means that there is no message this time; the next period
// tries again. lock_ is held throughout, so the futures can't be exchanged while the message is
// composed.
Topology__OsiInformation* OsiInfoModule::sendOsiInformation(MessageAllocator& allocator) {
    util::LockGuard guard(lock_);
    ClusterTimeProvider* clock = agent_->getClusterTimeProvider();
    // compose uses the clock without a check of its own, and a timestamp before the cluster time
    // is known would be of no use to the server.
    if (clock == nullptr || !clock->hasClusterTime()) {
        KESTROVA_LOGF(agent_->getLog(), util::Log::LOG_FINE,
                      "%s: Cluster time not yet available. Discarding OsiInformation message...", "sendOsiInformation");
        return nullptr;
    }
    Topology__OsiInformation* message = compose(allocator);
    // Has to follow compose. Restarting first would put an unfinished future in place, and this
    // message would lose even the cloud type that the incomplete result does provide. While the
    // new detection runs, messages carry no cloud data.
    restartIncompleteCloudDetectionLocked();
    return message;
}

// Builds the whole message; the caller holds lock_ and has checked the cluster time. Parts that
// are unknown are left out instead of being filled with guesses.
Topology__OsiInformation* OsiInfoModule::compose(MessageAllocator& allocator) {
    Agent& agent = *agent_;
    util::Log* log = agent.getLog();
    const std::uint16_t codePage = agent.getCodePage();
    OsiMessage message = OsiMessage::create(allocator);
    // Holds the message until release at the end. If a step throws, it frees the message together
    // with all that was attached to it by then.
    communication::AutoPointer owner(allocator, message.get(), communication::AutoPointer::Kind::MESSAGE);
    message->osid = agent.getOsiId();
    message->has_timestamp = true;
    message->timestamp = static_cast<std::uint64_t>(agent.getClusterTimeProvider()->getTimeMillis());
    if (!hostId_.empty()) message->osinstancename = text(allocator, hostId_, codePage);
    message->has_ostype = true;
    message->ostype = static_cast<Protocols__Global__OSTYPE>(inRange(util::platform::getOsType(), 1, 7));
    message->has_osarchitecture = true;
    message->osarchitecture =
        static_cast<Protocols__Global__OSARCHITECTURE>(inRange(util::platform::getArchitecture(), 1, 8));
    if (osBitness_ != 0) {
        message->has_osbitness = true;
        message->osbitness = static_cast<Protocols__Global__BITNESS>(osBitness_);
    }
    message->osversion = text(allocator, osVersion_, codePage);
    // 0 means that the core count could not be read, as no host has zero cores.
    if (coreCounts_.real[0] != 0) {
        message->has_cpucores = true;
        message->cpucores = coreCounts_.real[0];
    }

    // Fetched ahead of its own section because the volatile flags of host and process group depend
    // on it too.
    const std::optional<virtualization::paas::PAAS_VENDOR_DATA> paas =
        finished(paasFuture_, paasFailureLogged_, "PaaS vendor");
    PgiMessage pgi = PgiMessage::create(allocator);
    // Attached before it is filled, so that owner covers it as well if one of the following steps
    // throws. The later writes through pgi still reach the attached message.
    message.append(allocator, &Topology__OsiInformation::n_processgroupinstances,
                   &Topology__OsiInformation::processgroupinstances, pgi.get());
    pgi->processgroupinstanceid = agent.getProcessGroupInstanceId();
    pgi->has_processgroupid = true;
    pgi->processgroupid = agent.getProcessGroupId();
    pgi->has_processgrouptype = true;
    pgi->processgrouptype = static_cast<Protocols__Global__ProcessType>(processGroup_.processType);
    pgi->has_processgroupbitness = true;
    pgi->processgroupbitness = static_cast<Protocols__Global__BITNESS>(processGroup_.bitness);
    pgi->processgroupinstancename = text(allocator, processGroup_.instanceName, codePage);
    pgi->processgroupname = text(allocator, processGroup_.groupName, codePage);
    pgi->processgroupnodename = text(allocator, processGroup_.nodeName, codePage);
    if (processGroup_.environmentId) pgi->environmentid = text(allocator, *processGroup_.environmentId, codePage);
    if (processGroup_.javaMainClass) pgi->javamainclass = utf8(allocator, *processGroup_.javaMainClass);

    // -1 means not configured. A configured value overrides the detection and applies to host and
    // process group alike: 0 reports both as not volatile, other values both as volatile. Without
    // it the PaaS result decides, separately for the two; without either, the fields stay unset.
    const std::int32_t volatileProcessGroup = agent.getConfiguration().getVolatileProcessGroup();
    if (volatileProcessGroup != -1) {
        pgi->has_isvolatile = message->has_isvolatile = true;
        pgi->isvolatile = message->isvolatile = volatileProcessGroup != 0;
    } else if (paas) {
        pgi->has_isvolatile = message->has_isvolatile = true;
        pgi->isvolatile = paas->isVolatileProcessGroupInstance;
        message->isvolatile = paas->isVolatileHost;
    }

    const std::optional<virtualization::cloud::CLOUD_DATA> cloud = finished(cloudFuture_, cloudFailureLogged_, "Cloud");
    if (cloud) {
        message->has_cloudtype = true;
        // A type outside 1 to 5 is sent as 0, so the server can tell it from a detection that has
        // not finished, where the field is missing.
        message->cloudtype = static_cast<Protocols__Global__CLOUDTYPE>(inRange(cloud->cloudType, 1, 5));
        // Stays null for incomplete metadata, though the cloud type above is sent all the same.
        if (cloud->ec2) message->awsinfo = createAwsInfo(allocator, *cloud->ec2);
        if (cloud->gce) {
            const virtualization::cloud::gce::GceMetadata& gce = *cloud->gce;
            message->gceinfo = GceMessage::build(allocator, [&](GceMessage& info) {
                info->instanceidstring = utf8(allocator, gce.id);
                info->has_instanceid = true;
                info->instanceid = gceId(gce.id);
                info->zone = utf8(allocator, gce.zone);
                info->has_zoneid = true;
                info->zoneid = gceId(gce.zone);
                info->machinetype = utf8(allocator, gce.machineType);
                info->instancename = utf8(allocator, gce.name);
                info->hostname = utf8(allocator, gce.hostname);
                for (const std::string& address : gce.ipAddresses) {
                    util::IpAddress parsed;
                    // One bad address costs only itself; the others are still sent. The atomic
                    // exchange lets the warning through once in the life of the module, as the
                    // same address would return with every message.
                    if (!parsed.parse(address)) {
                        if (!badAddressLogged_.exchange(true)) {
                            KESTROVA_LOGF(log, util::Log::LOG_WARNING,
                                          "Google Compute Engine address '%s' is neither IPv4 nor IPv6; skipped",
                                          address.c_str());
                        }
                        continue;
                    }
                    info.append(allocator, &Topology__GoogleComputeEngineInfo::n_ipaddresses,
                                &Topology__GoogleComputeEngineInfo::ipaddresses, createIp(allocator, parsed));
                }
            });
        }
    }

    const std::optional<virtualization::hypervisor::HYPERVISOR_DATA> hypervisor =
        finished(hypervisorFuture_, hypervisorFailureLogged_, "Hypervisor");
    // 0 means no hypervisor and leaves the field out. A number above 8 is a hypervisor without a
    // protocol value and is sent as 0.
    if (hypervisor && hypervisor->hypervisorType != 0) {
        message->has_hypervisortype = true;
        message->hypervisortype =
            static_cast<Protocols__Global__HYPERVISORTYPE>(inRange(hypervisor->hypervisorType, 1, 8));
    }

    if (paas) {
        // The tests below use the raw vendor, the messages this mapped one: vendor 12 is still
        // reported as a platform, but with type 0.
        const std::int32_t vendor = inRange(paas->vendor, 1, 9);
        // A memory limit alone is enough. With vendor 0 and a limit of 512 MB, the message carries
        // the limit here and in paasmemorylimit, but no type and no PaaS part in the process
        // group.
        if (paas->vendor != 0 || paas->memoryLimitMB != 0) {
            message->paasinfo = PaasMessage::build(allocator, [&](PaasMessage& info) {
                if (paas->vendor != 0) {
                    info->has_type = true;
                    info->type = static_cast<Protocols__Global__PAASVENDORTYPE>(vendor);
                }
                if (paas->memoryLimitMB != 0) {
                    info->has_memorylimit = true;
                    info->memorylimit = paas->memoryLimitMB;
                }
                if (paas->vendor == virtualization::paas::PAAS_VENDOR_AZURE_WEBSITES) {
                    // protobuf-c packs a member of a oneof only if its case field selects it, so
                    // the case must be set along with the pointer.
                    info->azure_website_info_choice_case =
                        TOPOLOGY__PAAS_INFO__AZURE_WEBSITE_INFO_CHOICE_AZURE_WEBSITE_INFO;
                    if (paas->appService && !paas->appService->regionName.empty()) {
                        const virtualization::paas::azure::AppServiceData& site = *paas->appService;
                        info->azurewebsiteinfo = AzureWebsiteMessage::build(allocator, [&](AzureWebsiteMessage& azure) {
                            azure->regionnamestring = utf8(allocator, site.regionName);
                            azure->has_regionnameid = true;
                            // Hashed in the same way as the AWS ids; the readable name goes along
                            // in the field above.
                            azure->regionnameid = awsId(site.regionName);
                            azure->has_sku = true;
                            azure->sku = static_cast<Protocols__Global__AZUREWSSKU>(inRange(site.sku, 0, 5));
                            azure->has_computemode = true;
                            azure->computemode =
                                static_cast<Protocols__Global__AZUREWSCOMPUTEMODE>(inRange(site.computeMode, 0, 2));
                        });
                    }
                }
            });
        }
        if (paas->memoryLimitMB != 0) {
            message->has_paasmemorylimit = true;
            message->paasmemorylimit = paas->memoryLimitMB;
        }
        if (paas->vendor != 0) {
            message->has_paastype = true;
            message->paastype = static_cast<Protocols__Global__PAASVENDORTYPE>(vendor);
            // Created for each vendor other than 0, but filled only for Azure websites; for others
            // it merely marks the process group as running on a platform.
            pgi->paasinfo = PgiPaasMessage::build(allocator, [&](PgiPaasMessage& info) {
                if (paas->vendor != virtualization::paas::PAAS_VENDOR_AZURE_WEBSITES) return;
                info->azure_info_choice_case = TOPOLOGY__PROCESS_SPECIFIC_PAAS_INFO__AZURE_INFO_CHOICE_AZURE_INFO;
                info->azureinfo = PgiAzureMessage::build(allocator, [&](PgiAzureMessage& azure) {
                    if (!paas->appService) return;
                    // Host and site name are independent: either may be missing without affecting
                    // the other.
                    if (!paas->appService->hostName.empty())
                        azure->hostname = utf8(allocator, paas->appService->hostName);
                    if (!paas->appService->siteName.empty())
                        azure->sitename = utf8(allocator, paas->appService->siteName);
                });
            });
        }
        if (paas->vendor == virtualization::paas::PAAS_VENDOR_CLOUD_FOUNDRY && paas->cloudFoundry) {
            // Calculating the instance may fail on unsuitable platform data. The message then goes
            // out without that result, with a warning in the log.
            try {
                const virtualization::paas::cf::CloudFoundryAppInstance instance =
                    virtualization::paas::cf::calcCloudFoundryAppInstance(
                        processGroup_.cloudFoundryAppName ? processGroup_.cloudFoundryAppName->c_str() : nullptr,
                        *paas->cloudFoundry);
                pgi->cfinfo = CfInfoMessage::build(allocator, [&](CfInfoMessage& info) {
                    // The same instance id goes into the process group and into the list entry
                    // below, which links the two. Both must come from the one calculated instance.
                    info->cfappinstanceid = static_cast<std::int64_t>(instance.appInstanceId);
                });
                Topology__CloudFoundryAppInstance* appInstance =
                    CfInstanceMessage::build(allocator, [&](CfInstanceMessage& element) {
                        element->cfappinstanceid = static_cast<std::int64_t>(instance.appInstanceId);
                        element->cfappid = static_cast<std::int64_t>(instance.appId);
                        element->cfspaceid = static_cast<std::int64_t>(instance.spaceId);
                        // Only the three ids are always present; each text is sent if the
                        // calculation provided it.
                        if (instance.verbatimAppId)
                            element->cfverbatimappid = text(allocator, *instance.verbatimAppId, codePage);
                        if (instance.appName) element->cfappname = text(allocator, *instance.appName, codePage);
                        if (instance.verbatimSpaceId) {
                            element->cfverbatimspaceid = text(allocator, *instance.verbatimSpaceId, codePage);
                        }
                        if (instance.spaceName) element->cfspacename = text(allocator, *instance.spaceName, codePage);
                    });
                message.append(allocator, &Topology__OsiInformation::n_cfappinstances,
                               &Topology__OsiInformation::cfappinstances, appInstance);
            } catch (const util::BaseException& error) {
                KESTROVA_LOGF(log, util::Log::LOG_WARNING, "%s", util::getExceptionText(error).c_str());
            }
        }
    }

    // A reported platform string is read as the ARN of a Lambda function. An unsuitable text
    // raises an exception that ends here, and an AWS part built from EC2 metadata then stays as it
    // was.
    try {
        const std::optional<std::string> platform = virtualization::getReportedPlatformString();
        if (platform) {
            const AwsInfoUtil::LambdaId lambda = AwsInfoUtil::parseLambdaArn(*platform);
            Topology__AWSInfo* aws = AwsMessage::build(allocator, [&](AwsMessage& info) {
                info->instanceid = lambda.id;
                info->instanceidstring = utf8(allocator, lambda.text);
            });
            // The Lambda identity replaces the EC2 one. The old part is freed first, as
            // overwriting the pointer would leave it without an owner. It is touched only after
            // the new part is complete, so an exception while parsing or building leaves the
            // message intact.
            if (message->awsinfo != nullptr) MessageAllocator::freeUnpacked(&message->awsinfo->base);
            message->awsinfo = aws;
        }
    } catch (const util::BaseException& error) {
        KESTROVA_LOGF(log, util::Log::LOG_WARNING, "%s", util::getExceptionText(error).c_str());
    }

    for (const auto& entry : networkInterfaces_) {
        const util::osapi::NetworkInterfaceData& data = entry.second;
        Topology__OsiNetworkIfc* networkInterface = InterfaceMessage::build(allocator, [&](InterfaceMessage& element) {
            element->name = utf8(allocator, entry.first);
            // Derived from the host id and the interface name, so equal names on different hosts
            // are told apart.
            element->networkifcid = metrics::OsiInformation::getNetworkInterfaceId(agent.getOsiId(), entry.first);
            // Interfaces such as the Linux loopback have a hardware address of zeros only; such an
            // address identifies nothing and is left out.
            bool hasMac = false;
            for (std::uint8_t byte : data.hardwareAddress) hasMac = hasMac || byte != 0;
            if (hasMac) {
                element->macaddress = MacMessage::build(allocator, [&](MacMessage& mac) {
                    mac->value = communication::detail::copyBytes(allocator, data.hardwareAddress.data(),
                                                                  data.hardwareAddress.size());
                });
            }
            for (const util::osapi::NetworkInterfaceAddress& address : data.addresses) {
                // Whatever is not IPV6 is taken as IPv4, so createIp copies 16 or 4 bytes and
                // doesn't return null here.
                const int family = address.family == util::osapi::NetworkInterfaceAddress::IPV6 ? 6 : 4;
                element.append(allocator, &Topology__OsiNetworkIfc::n_ipaddresses,
                               &Topology__OsiNetworkIfc::ipaddresses, createIp(allocator, address.address, family));
            }
        });
        message.append(allocator, &Topology__OsiInformation::n_networkinterface,
                       &Topology__OsiInformation::networkinterface, networkInterface);
    }
    // Comes last: from here on the caller owns the message. Releasing earlier would leak it if a
    // later step threw.
    owner.release();
    return message.get();
}

}  // namespace module
}  // namespace agent
