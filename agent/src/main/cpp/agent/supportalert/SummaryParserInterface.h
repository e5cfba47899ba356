// Reads a dump's summary; the scan calls it through this interface.
#pragma once

#include <istream>

#include "agent/supportalert/MemDumpSummary.h"

namespace agent {
namespace supportalert {

class SummaryParserInterface {
public:
    virtual MemDumpSummary parse(std::istream& input) = 0;
    virtual ~SummaryParserInterface() = default;
};

}  // namespace supportalert
}  // namespace agent
