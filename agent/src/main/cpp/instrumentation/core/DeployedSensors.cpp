/*
 * Records, for each method id, the store ids of the sensor names placed on it, and turns these
 * records into a protobuf answer for the server. A request arrives through the handler set up by
 * registerRequestHandler; handleRequest picks the cached or the plain form, and the chosen builder
 * walks the records with visitKnown, which looks up each descriptor in the method registry. Both
 * builders hold lock_ for the whole walk, so registrations wait until the answer is built. The
 * name store and the records share that lock because a record can be read only through the store
 * that issued its ids.
 */
#include "instrumentation/core/DeployedSensors.h"

#include <cstring>
#include <memory>

#include "agent/communication/Dispatcher.h"
#include "agent/communication/Message.h"
#include "agent/communication/MessageAllocator.h"
#include "agent/communication/RequestHandlers.h"
#include "instrumentation/core/IMethodRegistry.h"
#include "protocols/messages/deployedsensors.pb-c.h"
#include "util/Ccsid.h"
#include "util/LockGuard.h"
#include "util/protobuf/EmbeddedStringCache.h"

namespace instrumentation {
namespace core {

namespace {

namespace ac = agent::communication;

using Response = ac::Message<Protocols__Messages__Deployedsensors__DeployedSensorsResponse,
                             protocols__messages__deployedsensors__deployed_sensors_response__init>;
using Method = ac::Message<Protocols__Messages__Deployedsensors__InstrumentedMethod,
                           protocols__messages__deployedsensors__instrumented_method__init>;
using MetaData = ac::Message<Protocols__Messages__Deployedsensors__MethodMetaData,
                             protocols__messages__deployedsensors__method_meta_data__init>;
using CachedMethod = ac::Message<Protocols__Messages__Deployedsensors__InstrumentedMethodUsingStringCache,
                                 protocols__messages__deployedsensors__instrumented_method_using_string_cache__init>;
using CachedMetaData = ac::Message<Protocols__Messages__Deployedsensors__MethodMetaDataUsingStringCache,
                                   protocols__messages__deployedsensors__method_meta_data_using_string_cache__init>;
using RequestMessage = ac::Message<Protocols__Messages__Deployedsensors__DeployedSensorsRequest,
                                   protocols__messages__deployedsensors__deployed_sensors_request__init>;
// Pairs the request and response types for the RequestHandler template. The request alias is fully
// qualified because the member bears the same name as the alias it refers to.
struct DeployedSensorsRequest {
    using RequestMessage = ::instrumentation::core::RequestMessage;
    using ResponseMessage = Response;
};

// The text's bytes up to its first zero byte, as UTF-8.
util::EncodedString untilZero(const char* data, std::size_t length) {
    // strnlen stops at length when there is no zero byte, so data needs no terminator: the bytes
    // a, b, 0, c with length 4 give "ab", while "abc" with length 3 stays whole.
    return util::EncodedString(std::string(data, strnlen(data, length)), util::ccsid::CCSID_UTF8);
}

// Only the bytes and the length are passed on; the CCSID the text carried is dropped in favour of
// UTF-8.
util::EncodedString untilZero(const util::EncodedString& text) { return untilZero(text.data(), text.length()); }

// Names UTF-8 whatever CCSID the text has; the texts given to it here have all been through
// untilZero, which sets the same CCSID.
Protocols__Dispatching__String* plainString(ac::MessageAllocator& allocator, const util::EncodedString& text) {
    return ac::detail::createString(allocator, text.data(), text.length(), util::ccsid::CCSID_UTF8);
}

// Reaching the limit marks the answer truncated, also when no method was left out.
void setTruncated(Response& response) {
    // protobuf-c sends an optional scalar only when its has_ flag is set, so the value alone would
    // not reach the server.
    response->has_istruncated = 1;
    response->istruncated = 1;
}

}  // namespace

DeployedSensors::DeployedSensors() = default;

DeployedSensors::~DeployedSensors() = default;

void DeployedSensors::registerInstrumentedMethod(std::uint64_t methodId, const std::set<std::string>& sensorNames) {
    util::LockGuard guard(lock_);
    std::vector<apr_uint16_t> ids;
    // The ids follow the set's sorted order, and that is also the order in which the sensors of a
    // method appear in an answer.
    ids.reserve(sensorNames.size());
    for (const std::string& name : sensorNames) ids.push_back(sensorNames_.put(name));
    // emplace leaves an existing record alone, so for a known id the ids just collected are
    // dropped. It comes last so that an exception from put cannot leave a record with only some of
    // its sensors.
    methods_.emplace(methodId, std::move(ids));
}

// True also for a method registered with an empty set of sensors, and for one the method registry
// does not know.
bool DeployedSensors::containsMethod(std::uint64_t methodId) {
    util::LockGuard guard(lock_);
    return methods_.find(methodId) != methods_.end();
}

Protocols__Messages__Deployedsensors__DeployedSensorsResponse* DeployedSensors::handleRequest(
    IMethodRegistry& registry, const Protocols__Messages__Deployedsensors__DeployedSensorsRequest& request,
    ac::MessageAllocator& allocator) {
    // An absent field counts as no: a request with the has_ flag at 0 gets the plain form whatever
    // the value field holds.
    const bool cached = request.has_canhandlestringcache != 0 && request.canhandlestringcache != 0;
    return cached ? buildCachedResponse(registry, allocator) : buildPlainResponse(registry, allocator);
}

// Calls add for each record whose method the registry knows and returns true once limit calls were
// made. The caller must hold lock_, which is not taken here. The map has no defined order, so
// which methods get into a truncated answer is not defined either.
template <class Add>
bool DeployedSensors::visitKnown(IMethodRegistry& registry, std::size_t limit, Add add) {
    std::size_t count = 0;
    // One vector serves all records; add gets it by reference and must not keep it, as the next
    // record overwrites it.
    std::vector<util::EncodedString> sensors;
    for (const auto& record : methods_) {
        // The registry takes its own lock inside this one. The shared pointer keeps the descriptor
        // alive while add reads it, even if another thread replaces it in the registry meanwhile.
        const boost::shared_ptr<MethodDescriptor> descriptor = registry.getMethod(record.first);
        if (!descriptor) continue;
        sensors.clear();
        for (apr_uint16_t id : record.second) {
            const std::string& name = sensorNames_.get(id);
            sensors.push_back(untilZero(name.data(), name.size()));
        }
        add(*descriptor, sensors);
        // Skipped records do not count: with a limit of 5000 and 6000 records, 1500 of them
        // unknown to the registry, add runs 4500 times and the result is false. The limit must be
        // at least 1, since count is already 1 at the first comparison.
        if (++count == limit) return true;
    }
    return false;
}

// Messages hold only the values returned by cache.put; the texts themselves travel in the cache
// message of the same response.
Protocols__Messages__Deployedsensors__DeployedSensorsResponse* DeployedSensors::buildCachedResponse(
    IMethodRegistry& registry, ac::MessageAllocator& allocator) {
    util::LockGuard guard(lock_);
    // Lives for one answer, because the values it hands out mean something only next to the cache
    // sent with them. It is turned into a message after the walk, when no further put can follow.
    util::protobuf::EmbeddedStringCache cache;
    std::vector<util::EncodedString> parameterTypes;
    Response response = Response::create(allocator);
    try {
        const bool truncated =
            visitKnown(registry, CACHED_LIMIT,
                       [&](const MethodDescriptor& descriptor, const std::vector<util::EncodedString>& sensors) {
                           auto* method = CachedMethod::build(allocator, [&](CachedMethod& built) {
                               built->methodmetadata = CachedMetaData::build(allocator, [&](CachedMetaData& metaData) {
                                   metaData->has_methodname = 1;
                                   // The text is handed to the cache uncut and with its own CCSID,
                                   // unlike in the plain form; only the sensor names were already
                                   // cut by visitKnown.
                                   metaData->methodname = cache.put(descriptor.getMethodName());
                                   descriptor.getParameterTypes(parameterTypes);
                                   for (const util::EncodedString& type : parameterTypes) {
                                       metaData.append(allocator, &CachedMetaData::MessageType::n_parametertype,
                                                       &CachedMetaData::MessageType::parametertype, cache.put(type));
                                   }
                                   metaData->has_returntype = 1;
                                   metaData->returntype = cache.put(descriptor.getReturnType());
                                   // Class and file name are optional and stay absent when not
                                   // set. An empty text with a nonzero CCSID counts as set and is
                                   // sent.
                                   if (isSet(descriptor.getClassName())) {
                                       metaData->has_classname = 1;
                                       metaData->classname = cache.put(descriptor.getClassName());
                                   }
                                   if (isSet(descriptor.getFileName())) {
                                       metaData->has_filename = 1;
                                       metaData->filename = cache.put(descriptor.getFileName());
                                   }
                               });
                               for (const util::EncodedString& sensor : sensors) {
                                   built.append(allocator, &CachedMethod::MessageType::n_sensor,
                                                &CachedMethod::MessageType::sensor, cache.put(sensor));
                               }
                           });
                           // Attached only once complete, so the response never holds a
                           // half-filled method.
                           response.append(allocator, &Response::MessageType::n_instrumentedmethodusingcache,
                                           &Response::MessageType::instrumentedmethodusingcache, method);
                       });
        if (truncated) setTruncated(response);
        // The cache goes along also when it is empty.
        response->stringcache = cache.toMessage(allocator);
    } catch (...) {
        // Gives back the response together with the methods attached so far; the raw message would
        // otherwise stay allocated with no owner.
        ac::MessageAllocator::freeUnpacked(response.base());
        throw;
    }
    return response.get();
}

// Same walk as the cached form, but each use of a text gets a string of its own: a class name
// shared by 100 methods is written 100 times.
Protocols__Messages__Deployedsensors__DeployedSensorsResponse* DeployedSensors::buildPlainResponse(
    IMethodRegistry& registry, ac::MessageAllocator& allocator) {
    util::LockGuard guard(lock_);
    std::vector<util::EncodedString> parameterTypes;
    Response response = Response::create(allocator);
    try {
        const bool truncated = visitKnown(
            registry, PLAIN_LIMIT,
            [&](const MethodDescriptor& descriptor, const std::vector<util::EncodedString>& sensors) {
                auto* method = Method::build(allocator, [&](Method& built) {
                    built->methodmetadata = MetaData::build(allocator, [&](MetaData& metaData) {
                        // String fields are pointers, where null means absent, so no has_ flag is
                        // set in this form.
                        metaData->methodname = plainString(allocator, untilZero(descriptor.getMethodName()));
                        descriptor.getParameterTypes(parameterTypes);
                        for (const util::EncodedString& type : parameterTypes) {
                            metaData.append(allocator, &MetaData::MessageType::n_parametertype,
                                            &MetaData::MessageType::parametertype,
                                            plainString(allocator, untilZero(type)));
                        }
                        metaData->returntype = plainString(allocator, untilZero(descriptor.getReturnType()));
                        if (isSet(descriptor.getClassName())) {
                            metaData->classname = plainString(allocator, untilZero(descriptor.getClassName()));
                        }
                        if (isSet(descriptor.getFileName())) {
                            metaData->filename = plainString(allocator, untilZero(descriptor.getFileName()));
                        }
                    });
                    // The names come from visitKnown already cut at the first zero byte, so
                    // untilZero is not applied again.
                    for (const util::EncodedString& sensor : sensors) {
                        built.append(allocator, &Method::MessageType::n_sensor, &Method::MessageType::sensor,
                                     plainString(allocator, sensor));
                    }
                });
                response.append(allocator, &Response::MessageType::n_instrumentedmethod,
                                &Response::MessageType::instrumentedmethod, method);
            });
        if (truncated) setTruncated(response);
    } catch (...) {
        ac::MessageAllocator::freeUnpacked(response.base());
        throw;
    }
    return response.get();
}

void DeployedSensors::registerRequestHandler(ac::Dispatcher& dispatcher, IMethodRegistry& registry) {
    using Handler = ac::detail::RequestHandler<DeployedSensorsRequest>;
    // The lambda holds a bare this and a reference to the registry; the shared pointer keeps only
    // the handler itself alive.
    Handler::registerWith(dispatcher, PROTOCOLS__DISPATCHING__CONTENT__TYPE__DEPLOYED_SENSORS,
                          std::make_shared<Handler>([this, &registry](const Handler::RequestContext& request,
                                                                      ac::MessageAllocator& allocator) {
                              return handleRequest(registry, *request.get(), allocator);
                          }),
                          false);
}

}  // namespace core
}  // namespace instrumentation
