#include "util/Url.h"

#include <cstdint>

#include <boost/lexical_cast.hpp>

namespace util {

bool Url::parse(const std::string& input) {
    modified_ = false;
    text_ = input;
    scheme_.clear();
    host_.clear();
    path_.clear();
    query_.clear();
    fragment_.clear();

    std::string copy = input;
    const std::size_t hash = copy.find('#');
    if (hash != std::string::npos) {
        fragment_ = copy.substr(hash + 1);
        copy.erase(hash);
    }
    const std::size_t separator = copy.find("://");
    if (separator == std::string::npos || separator == 0) return false;
    scheme_ = copy.substr(0, separator);
    const std::size_t hostStart = separator + 3;
    std::size_t found = copy.find('/', hostStart);
    if (found == std::string::npos) found = copy.find('?', hostStart);
    if (found == std::string::npos) {
        if (hostStart >= copy.size()) return false;
        host_ = copy.substr(hostStart);
        path_ = "/";
        return true;
    }
    if (found == hostStart) return false;
    host_ = copy.substr(hostStart, found - hostStart);
    const std::size_t question = copy.find('?', found);
    path_ = copy.substr(found, question == std::string::npos ? std::string::npos : question - found);
    if (path_.empty()) path_ = "/";
    if (question != std::string::npos) query_ = copy.substr(question + 1);
    return true;
}

std::string Url::getHostWithoutPort() const {
    if (!host_.empty() && host_.back() == ']') return host_;
    const std::size_t colon = host_.rfind(':');
    return colon == std::string::npos ? host_ : host_.substr(0, colon);
}

bool Url::parseWithDefaults(std::string& hostOut, int& portOut) const {
    if (scheme_ == "http") {
        portOut = 80;
    } else if (scheme_ == "https") {
        portOut = 443;
    } else if (scheme_ == "ajp") {
        portOut = 8009;
    } else {
        portOut = 0;
    }
    const std::size_t colon = host_.rfind(':');
    if ((!host_.empty() && host_.back() == ']') || colon == std::string::npos) {
        hostOut = host_;
        return true;
    }
    hostOut.assign(host_, 0, colon);
    // The usual port, up to nine digits, is read here: converting its text
    // through lexical_cast cost more than the rest of the split. Signs,
    // overflow and malformed texts take the cast's rules.
    if (host_.size() - colon - 1 <= 9) {
        std::int32_t port = 0;
        std::size_t i = colon + 1;
        for (; i < host_.size() && host_[i] >= '0' && host_[i] <= '9'; ++i) port = port * 10 + (host_[i] - '0');
        if (i == host_.size() && i > colon + 1) {
            portOut = port;
            return true;
        }
    }
    try {
        portOut = boost::lexical_cast<std::int32_t>(host_.substr(colon + 1));
    } catch (const boost::bad_lexical_cast&) {
        return false;
    }
    return true;
}

const std::string& Url::toString() {
    if (modified_) {
        // Written in place at its final length: a request's URL is rebuilt
        // for every copy of it, and growing it step by step took a block each.
        const std::size_t length = (scheme_.empty() ? 0 : scheme_.size() + 3) + host_.size() +
                                   (path_.empty() ? 0 : path_.size() + 1) + (query_.empty() ? 0 : query_.size() + 1) +
                                   (fragment_.empty() ? 0 : fragment_.size() + 1);
        text_.clear();
        text_.reserve(length);
        if (!scheme_.empty()) {
            text_ += scheme_;
            text_ += "://";
        }
        text_ += host_;
        if (!path_.empty()) {
            if (path_.front() != '/') text_ += '/';
            text_ += path_;
        }
        if (!query_.empty()) {
            text_ += '?';
            text_ += query_;
        }
        if (!fragment_.empty()) {
            text_ += '#';
            text_ += fragment_;
        }
        modified_ = false;
    }
    return text_;
}

}  // namespace util
