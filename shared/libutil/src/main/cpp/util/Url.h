// An absolute URL split into scheme, host (port included), path, query and
// fragment, rebuilt as text after parts were replaced. A plain value owned by
// its user; not synchronised.
#pragma once

#include <string>

namespace util {

class Url {
public:
    // Resets every part; true when the text is an absolute URL with a
    // non-empty scheme and host.
    [[nodiscard]] bool parse(const std::string& text);

    // The host part without its port; a bracketed IPv6 literal keeps its brackets.
    std::string getHostWithoutPort() const;
    // Splits the host part into host and port, the port defaulting to the
    // scheme's (http 80, https 443, ajp 8009, else 0). False when a port text
    // does not convert; the host is set then and the port left at the default.
    [[nodiscard]] bool parseWithDefaults(std::string& hostOut, int& portOut) const;
    // The parsed text, or the text rebuilt from the parts after a change.
    const std::string& toString();

    const std::string& getScheme() const { return scheme_; }
    const std::string& getHost() const { return host_; }
    const std::string& getPath() const { return path_; }
    const std::string& getQuery() const { return query_; }
    const std::string& getFragment() const { return fragment_; }

    void setScheme(const std::string& value) { replace(scheme_, value); }
    void setHost(const std::string& value) { replace(host_, value); }
    void setPath(const std::string& value) { replace(path_, value); }
    void setQuery(const std::string& value) { replace(query_, value); }
    void setFragment(const std::string& value) { replace(fragment_, value); }

private:
    void replace(std::string& part, const std::string& value) {
        part = value;
        modified_ = true;
    }

    bool modified_ = false;
    std::string text_;
    std::string scheme_;
    std::string host_;
    std::string path_;
    std::string query_;
    std::string fragment_;
};

}  // namespace util
