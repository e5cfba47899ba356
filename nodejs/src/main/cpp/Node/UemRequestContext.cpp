/*
 * Holds one request's data in maps and answers the sensor's questions from them. The caller first
 * wraps the request data map in RequestData and passes it to buildUrl; the resulting URL and host
 * header name then go into the constructor. Request headers are read and changed in a single map.
 * Response headers are split: reads see what setResponseHeaders stored, while puts and removals
 * touch a separate map of changes, so a header put here does not show up in a later response read.
 */
#include "Node/UemRequestContext.h"

#include <iterator>
#include <string_view>
#include <utility>

#include "util/StringPredicates.h"

namespace Node {

namespace {

const char setCookieHeader[] = "Set-Cookie";

// Cuts at the first '=': "a=1; Path=/" gives "a", and a text without '=' is its own name because
// substr then takes everything. The result is a view into the argument and is valid only while
// that string is unchanged.
std::string_view cookieNameOf(const std::string& setCookie) {
    return std::string_view(setCookie).substr(0, setCookie.find('='));
}

using util::endsWith;

}  // namespace

UemRequestContext::UemRequestContext(technology::ws::ConditionalLog* agentLog, util::Url url, const std::string& method,
                                     const std::string& requestBody, const std::string& clientIp,
                                     const std::string& hostHeaderName, StringMapI requestHeaders,
                                     bool legacyCookieNames, util::IClockProvider* clock,
                                     technology::ws::filter::GzipTroubleshooter* gzipTroubleshooter)
    : RequestContext(agentLog, clock),
      url_(std::move(url)),
      method_(method),
      requestBody_(requestBody),
      clientIp_(clientIp),
      hostHeaderName_(hostHeaderName),
      requestHeaders_(std::move(requestHeaders)),
      compressionHandler_(this, gzipTroubleshooter) {
    useLegacyCookieNames(legacyCookieNames);
}

// The static empty string gives the returned reference something lasting to point to when there is
// no value.
const std::string& UemRequestContext::firstValue(const StringMapI& map, const char* key) {
    static const std::string none;
    const auto found = map.find(key);
    return found == map.end() || found->second.empty() ? none : found->second.front();
}

UemRequestContext::RequestData::RequestData(const StringMapI& map) {
    static const std::string none;
    // In the map's order: a walk of both finds each key once.
    const std::pair<const char*, const std::string**> keys[] = {
        {"clientip", &clientIp}, {"method", &method}, {"query", &query}, {"scheme", &scheme}, {"url", &url}};
    // Each pointer gets a target before the walk, so a key that is not found reads as "" and no
    // member is ever null.
    for (const auto& key : keys) *key.second = &none;
    std::size_t next = 0;
    // A merge of two sorted sequences, which works only while the key table follows
    // MapComparator's order. With the entries "host" and "method", "clientip" sorts before "host"
    // and is given up as absent; "method" sorts after "host", so the walk moves to the next entry,
    // where it matches. A new key must go in at its sorted place.
    for (auto entry = map.begin(); entry != map.end() && next < std::size(keys); ++entry) {
        int order = -1;
        while (next < std::size(keys) && (order = MapComparator::compare(keys[next].first, entry->first.c_str())) < 0) {
            ++next;
        }
        // Either this entry is not a wanted key or the keys ran out in the inner loop, where order
        // stays negative; the outer condition then ends the walk.
        if (order != 0) continue;
        if (!entry->second.empty()) *keys[next].second = &entry->second.front();
        ++next;
    }
}

util::Url UemRequestContext::buildUrl(const RequestData& requestData, const StringMapI& requestHeaders,
                                      const std::vector<std::string>& hostHeaderNames, std::string& hostHeaderName) {
    util::Url url;
    url.setScheme(*requestData.scheme);
    url.setPath(*requestData.url);
    url.setQuery(*requestData.query);
    std::string host;
    // An empty name means "no header chosen yet" until the check after the loop, which is also why
    // empty configured names are skipped.
    hostHeaderName.clear();
    for (const std::string& name : hostHeaderNames) {
        if (name.empty()) continue;
        const std::string& value = firstValue(requestHeaders, name.c_str());
        if (value.empty()) continue;
        hostHeaderName = name;
        // Only the part before the first ',' counts: "shop:443, proxy" becomes "shop:443" here and
        // "shop" after the port is dropped below. Without a ',' the whole value is taken.
        host = value.substr(0, value.find(','));
        break;
    }
    if (hostHeaderName.empty()) {
        hostHeaderName = "Host";
        host = firstValue(requestHeaders, "host");
    }
    // The numbers cut off are the lengths of ":80" and ":443"; any other port, as in "shop:8080",
    // stays part of the host.
    if (endsWith(host, ":80")) {
        host.resize(host.size() - 3);
    } else if (endsWith(host, ":443")) {
        host.resize(host.size() - 4);
    }
    url.setHost(host);
    return url;
}

// On false the caller's value is left as it was, both for an absent name and for a name without
// values.
bool UemRequestContext::lookup(const StringMapI& map, const char* name, std::string& value) {
    const auto found = map.find(name);
    if (found == map.end() || found->second.empty()) return false;
    value = found->second.front();
    return true;
}

template <typename Name>
void UemRequestContext::put(StringMapI& map, const Name& name, const std::string& value) {
    const auto found = map.find(name);
    if (found == map.end()) {
        map[name].push_back(HeaderTexts::copy(value));
    } else if (!found->second.empty()) {
        // Only the first value changes: putting "c" over the values "a", "b" leaves "c", "b".
        found->second.front() = value;
    }
}

void UemRequestContext::forEach(const StringMapI& map, const char* name, const HeaderCallback& callback) {
    const auto found = map.find(name);
    if (found == map.end()) return;
    for (const std::string& value : found->second) {
        if (!callback(value)) return;
    }
}

technology::ws::RequestContext::HeaderList UemRequestContext::pairsOf(const StringMapI& map) {
    HeaderList pairs;
    for (const auto& entry : map) {
        // A name with two values yields two pairs, and a name without values yields none.
        for (const std::string& value : entry.second) pairs.emplace_back(entry.first, value);
    }
    return pairs;
}

bool UemRequestContext::getRequestHeader(const std::string& name, std::string& value) {
    return lookup(requestHeaders_, name.c_str(), value);
}

bool UemRequestContext::getRequestHeader(const char* name, std::string& value) {
    return lookup(requestHeaders_, name, value);
}

// Points into the request header map, so the result must not be used after that header is changed
// or removed.
const std::string* UemRequestContext::findRequestHeader(const char* name) {
    const auto found = requestHeaders_.find(name);
    return found == requestHeaders_.end() || found->second.empty() ? nullptr : &found->second.front();
}

void UemRequestContext::forEachRequestHeader(const char* name, const HeaderCallback& callback) {
    forEach(requestHeaders_, name, callback);
}

void UemRequestContext::forEachResponseHeader(const char* name, const HeaderCallback& callback) {
    forEach(responseHeaders_, name, callback);
}

bool UemRequestContext::getResponseHeader(const std::string& name, std::string& value) {
    return lookup(responseHeaders_, name.c_str(), value);
}

bool UemRequestContext::getResponseHeader(const char* name, std::string& value) {
    return lookup(responseHeaders_, name, value);
}

void UemRequestContext::removeRequestHeader(const char* name) { requestHeaders_.erase(name); }

// Takes back a header that was put earlier; the response headers received from JavaScript stay
// untouched.
void UemRequestContext::removeResponseHeader(const char* name) { changedResponseHeaders_.erase(name); }

bool UemRequestContext::setResponseBody(const std::string& body) {
    responseBody_ = body;
    return true;
}

bool UemRequestContext::setResponseStatus(int status) {
    responseStatus_ = status;
    return true;
}

int UemRequestContext::getRequestBody(std::string& body, size_t maxSize) {
    // A body is copied whole or not at all: one of exactly maxSize bytes is copied, a longer one
    // leaves the caller's string unchanged.
    if (requestBody_.size() > maxSize) return BODY_TOO_LONG;
    body = requestBody_;
    return BODY_COPIED;
}

void UemRequestContext::putRequestHeader(const std::string& name, const std::string& value) {
    put(requestHeaders_, name, value);
}

void UemRequestContext::putResponseHeader(const std::string& name, const std::string& value) {
    put(changedResponseHeaders_, name, value);
}

void UemRequestContext::putRequestHeader(const char* name, const std::string& value) {
    put(requestHeaders_, name, value);
}

void UemRequestContext::putResponseHeader(const char* name, const std::string& value) {
    put(changedResponseHeaders_, name, value);
}

void UemRequestContext::putSetCookieHeader(std::string value) {
    // Every cookie of the response is kept; only a cookie of the same name is
    // replaced, so a later debug cookie does not drop the state cookie.
    StringMapI::mapped_type& cookies = changedResponseHeaders_[setCookieHeader];
    // This view looks into value, so value may be moved only after the last comparison; the loop
    // returns right after its move for that reason.
    const std::string_view name = cookieNameOf(value);
    for (std::string& cookie : cookies) {
        // With "a=1; Path=/" stored, "a=2" takes its place in the list, while "b=1" matches
        // nothing and is appended. The comparison is case-sensitive.
        if (cookieNameOf(cookie) == name) {
            cookie = std::move(value);
            return;
        }
    }
    cookies.push_back(std::move(value));
}

std::string UemRequestContext::toString() {
    return "NodeJsRequest[" + url_.toString() + "|" + (injecting_ ? "injecting" : "not injecting") + "]";
}

}  // namespace Node
