// Helpers shared by the metadata readers: the two ways the services' listings
// are split into lines, the test of a listing name before it goes into a URL,
// and the message of a caught exception for debug lines. Pure; any thread.
#pragma once

#include <exception>
#include <string>
#include <vector>

namespace virtualization {

// EC2 style: runs of newlines separate; a leading or trailing newline gives an
// empty first or last element; an empty text gives no element.
std::vector<std::string> splitMetadataList(const std::string& text);

// Line by line: every newline ends a line, the last line needs none, nothing
// is trimmed or skipped ("a\n\nb\n" gives "a", "", "b").
std::vector<std::string> splitListingLines(const std::string& text);

// True when a listing name may be appended to a URL: no "?", "#", "..",
// control character or "/" before its end.
bool isSafeListingName(const std::string& name);

}  // namespace virtualization
