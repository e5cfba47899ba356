// The application report of a traced request: the application attachment's
// fields for the application selected and why it was chosen. Any thread; the
// proxy belongs to the caller's request.
#pragma once

#include <cstdint>

namespace uem {

struct UemApplication;
class UemReportProxy;

// The attachment kind of the application report.
constexpr std::int32_t APPLICATION_ATTACHMENT = 34;

// Writes the report through a visitor of the proxy; nothing for the default
// application. The name is lower-cased when the host chose the application;
// the applied rule is written only when a URL pattern chose it.
void writeApplicationReport(UemReportProxy& proxy, const UemApplication& application);

// A URL pattern's kind as the protocol's MATCH_TYPE and as the extended
// match type, and its target as the match target; 0 for any other value.
std::int32_t reportedMatchType(int patternKind);
std::int32_t reportedMatchTypeEx(int patternKind);
std::int32_t reportedMatchTarget(int patternTarget);

}  // namespace uem
