#include "util/Url.h"

#include <cstdint>

#include <boost/lexical_cast.hpp>

namespace util {

bool Url::parse(const std::string& input) {
    modified = false;
    text = input;
    scheme.clear();
    host.clear();
    path.clear();
    query.clear();
    fragment.clear();

    std::string copy = input;
    const std::size_t hash = copy.find('#');
    if (hash != std::string::npos) {
        fragment = copy.substr(hash + 1);
        copy.erase(hash);
    }
    const std::size_t separator = copy.find("://");
    if (separator == std::string::npos || separator == 0) return false;
    scheme = copy.substr(0, separator);
    const std::size_t hostStart = separator + 3;
    std::size_t found = copy.find('/', hostStart);
    if (found == std::string::npos) found = copy.find('?', hostStart);
    if (found == std::string::npos) {
        if (hostStart >= copy.size()) return false;
        host = copy.substr(hostStart);
        path = "/";
        return true;
    }
    if (found == hostStart) return false;
    host = copy.substr(hostStart, found - hostStart);
    const std::size_t question = copy.find('?', found);
    path = copy.substr(found, question == std::string::npos ? std::string::npos : question - found);
    if (path.empty()) path = "/";
    if (question != std::string::npos) query = copy.substr(question + 1);
    return true;
}

std::string Url::getHostWithoutPort() const {
    if (!host.empty() && host.back() == ']') return host;
    const std::size_t colon = host.rfind(':');
    return colon == std::string::npos ? host : host.substr(0, colon);
}

bool Url::parseWithDefaults(std::string& hostOut, int& portOut) const {
    if (scheme == "http") {
        portOut = 80;
    } else if (scheme == "https") {
        portOut = 443;
    } else if (scheme == "ajp") {
        portOut = 8009;
    } else {
        portOut = 0;
    }
    const std::size_t colon = host.rfind(':');
    if ((!host.empty() && host.back() == ']') || colon == std::string::npos) {
        hostOut = host;
        return true;
    }
    hostOut = host.substr(0, colon);
    try {
        portOut = boost::lexical_cast<std::int32_t>(host.substr(colon + 1));
    } catch (const boost::bad_lexical_cast&) {
        return false;
    }
    return true;
}

const std::string& Url::toString() {
    if (modified) {
        std::string rebuilt;
        if (!scheme.empty()) rebuilt = scheme + "://";
        rebuilt += host;
        if (!path.empty()) {
            if (path.front() != '/') rebuilt += '/';
            rebuilt += path;
        }
        if (!query.empty()) rebuilt += "?" + query;
        if (!fragment.empty()) rebuilt += "#" + fragment;
        text = rebuilt;
        modified = false;
    }
    return text;
}

}  // namespace util
