// The name/value list of a query, beacon body or special request query, in
// the order parsed or added (duplicates kept; lookups see the first). A plain
// value owned by its user; one thread at a time.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "uem/UrlParameter.h"

namespace uem {

class UrlParameters {
public:
    // Splits at every '&'; a piece with an empty name before '=' is skipped,
    // a piece without '=' is a name with an empty value. Never fails.
    static UrlParameters parse(const std::string& text);

    // The decoded value of the first entry whose decoded name equals `name`
    // exactly; false (value untouched) when there is none.
    bool get(const std::string& name, std::string& value) const;
    std::optional<std::string> find(const std::string& name) const;
    // Appends an entry built from plain texts.
    void add(const std::string& name, const std::string& value);
    // The wire text: encodedName=encodedValue joined by '&'.
    std::string toString() const;

    const std::vector<UrlParameter>& getParameters() const { return parameters_; }

private:
    const UrlParameter* findEntry(const std::string& name) const;

    std::vector<UrlParameter> parameters_;
};

}  // namespace uem
