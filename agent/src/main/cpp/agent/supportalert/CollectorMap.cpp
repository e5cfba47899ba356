/*
 * Prints the collectors in ascending id order; each separator starts empty and becomes ", " after
 * the first item, so no comma leads or trails, and an empty map gives "{}".
 */
#include "agent/supportalert/CollectorMap.h"

namespace agent {
namespace supportalert {

void printCollectorMap(std::ostream& out, const std::map<std::int32_t, std::vector<std::string>>& collectors) {
    out << '{';
    const char* entrySeparator = "";
    for (const auto& entry : collectors) {
        out << entrySeparator << '(' << entry.first << ", [";
        const char* urlSeparator = "";
        for (const std::string& url : entry.second) {
            out << urlSeparator << url;
            urlSeparator = ", ";
        }
        out << "])";
        entrySeparator = ", ";
    }
    out << '}';
}

}  // namespace supportalert
}  // namespace agent
