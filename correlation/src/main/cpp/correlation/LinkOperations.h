// The engine's link calls: links made for outgoing calls and their link
// nodes, their string and byte forms, received links, and the places links
// wait for a path (the link table and each thread's current link). Owned by
// the engine (Correlation); any tracing thread, the purge on the sender thread.
#pragma once

#include <apr_pools.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "correlation/Types.h"
#include "correlation/detail/LinkTable.h"
#include "correlation/detail/SubPathTls.h"
#include "util/AprThreadLocal.h"
#include "util/OccurrenceThrottle.h"
#include "util/StdMutex.h"
#include "util/ThreadAnnotations.h"

namespace agent {
namespace communication {
class IClusterIdProvider;
}  // namespace communication
}  // namespace agent

namespace util {
class HashableString;
class Log;
}  // namespace util

namespace correlation {

class Correlation;
class Link;
class Node;
class SubPath;
struct LinkBlobInput;
struct LinkSerializeRequest;
struct LinkStringInput;

class LinkOperations {
public:
    // Where registerLink puts a freshly parsed link.
    enum LinkMode { LINK_TABLE = 0, LINK_THREAD_LOCAL = 1, LINK_DIRECT = 2 };

    // Throws util::AprException when the thread key cannot be made.
    // Requires: engine, pool, log and clusterIds outlive the object.
    LinkOperations(Correlation& engine, apr_pool_t* pool, util::Log& log,
                   agent::communication::IClusterIdProvider& clusterIds, int32_t secondId);
    ~LinkOperations();
    LinkOperations(const LinkOperations&) = delete;
    LinkOperations& operator=(const LinkOperations&) = delete;

    // Links made here.
    // The link of an untraced path: fresh, marked ignored; null in classic-link mode.
    std::unique_ptr<Link> createIgnoredLink();
    // The simulated incoming link of a root path the debug settings ask for
    // (custom, foreign, mobile tag, in this order); null when none is on.
    std::unique_ptr<Link> createSimulatedLink();
    // A link for the next outgoing call of the path, kept in the link table and
    // in the path's pending links until addLink: its handle, IGNORED_LINK for
    // an ignored path or a disabled engine, 0 when no link can be made.
    HLink createLink(HTessline path, int32_t linkId);
    // A copy of a table link or the thread's current link, in the table; 0 for a stale handle.
    HLink duplicateLink(HLink link);
    // Makes the link a link node under the path's current node. time -1: now.
    [[nodiscard]] bool addLink(HTessline path, bool async, SensorId linkSensor, Ticks time, HLink link);
    // createLink, addLink and the link's forms in one call; out may be null.
    [[nodiscard]] bool createAddSerializeLink(HTessline path, bool async, SensorId linkSensor, Ticks time,
                                              int32_t linkId, LinkSerializeRequest* out);

    // Forms.
    // The string form of a table link, the thread's current link or (IGNORED_LINK)
    // a fresh ignored link; false and an empty text for a stale handle.
    [[nodiscard]] bool linkToString(HLink link, util::HashableString& out);
    // The byte form as linkToString (delete[]); null for a stale handle.
    uint8_t* linkToBlob(HLink link, int32_t& length);
    // Parses a received link and registers it (LinkMode); 0 when there is none
    // or it is malformed, IGNORED_LINK for a link of an untraced path.
    HLink deserializeLinkFromString(const LinkStringInput& input, int mode);
    HLink deserializeLinkFromBlob(const LinkBlobInput& input, int mode);
    // The server id a link names; 0 when none.
    int32_t getServerId(HTessline path, HLink link);

    // Where links wait.
    // Registers the link as the mode says and returns its handle; 0 for a null
    // link, an unknown mode, a full table or a thread without a record (the
    // link is then deleted). LINK_DIRECT hands the link to the handle's holder.
    HLink registerLink(const char* caller, int mode, std::unique_ptr<Link> link);
    // Inserts a link into the link table; its handle, 0 when the table is full
    // (the link is then deleted).
    HLink insertLink(std::unique_ptr<Link> link);
    // Takes the link out of the link table; null for a stale handle.
    std::unique_ptr<Link> takeLink(HLink handle) { return table_.take(handle); }
    // Deletes the link the handle names (the thread's current link or a table link).
    void updateLinkTls(HLink handle);
    size_t countLinks() { return table_.count(); }
    // The calling thread's record when it has one, else null.
    SubPathTls* findThreadRecord() const { return threadRecords_->get(); }
    // The calling thread's record, created on first use; null without memory.
    SubPathTls* getThreadRecord();
    // Deletes the table links no path took within ageLimitMillis of the coarse
    // clock; the number deleted. Sender thread.
    uint32_t purgeUnownedLinks(uint32_t ageLimitMillis, bool refreshClock);

private:
    // The thread's current link when the handle names it, else null.
    Link* threadLink(HLink handle);
    // Advances the path's event time to ticks (-1: now); the node time in ns.
    NanoSeconds linkEventTime(SubPath& path, Ticks ticks);
    // Takes a node and makes it the link node of link (which it owns from
    // then on, also when this throws). Throws correlation::PoolShortageException.
    Node* makeLinkNode(bool async, SensorId linkSensor, NanoSeconds time, std::unique_ptr<Link> link);
    // The outgoing link of the path in the engine's link format.
    std::unique_ptr<Link> createOutgoingLink(SubPath& path, int32_t linkId);
    // Hands the sub-path's incoming link back to a synchronous call of an
    // asynchronous-aggregation candidate at depth 0 and keys the sub-path by
    // it; false when the call makes a link of its own.
    bool reuseParentLink(SubPath& path, LinkSerializeRequest& out);
    HLink registerParsedLink(const char* caller, int mode, std::unique_ptr<Link> link);
    // Counts a failed link parse (of bytes when blob, else of text) and reports it when its throttle lets.
    void reportParseFailure(bool blob, const char* caller, const char* error, const char* input)
        KESTROVA_EXCLUDES(parseFailureLock_);
    // A made or received link's creation is logged: it failed to parse in part, or links are debugged.
    bool isLinkCreationLogged(const Link& link) const;
    // error: the link's parsing error, null when none.
    void logLinkCreated(const char* caller, const char* where, const std::string& description, const char* error,
                        HLink handle);
    void countInvalidAccess();

    Correlation& engine_;
    util::Log& log_;
    agent::communication::IClusterIdProvider& clusterIds_;
    const int32_t secondId_;
    LinkTable table_;
    std::unique_ptr<util::AprThreadLocal<SubPathTls>> threadRecords_;
    // Link texts and bytes that did not parse, each reported at most every ten minutes.
    util::StdMutex parseFailureLock_;
    util::OccurrenceThrottle stringParseFailures_ KESTROVA_GUARDED_BY(parseFailureLock_);
    util::OccurrenceThrottle blobParseFailures_ KESTROVA_GUARDED_BY(parseFailureLock_);
    // Unowned links purged since the last report; the sender thread's alone.
    uint32_t purgedLinks_;
    util::OccurrenceThrottle purgeReport_;
};

}  // namespace correlation
