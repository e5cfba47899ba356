// Writes the CPU accounting tree as the table "Self Monitoring CPU Metrics:",
// one row per visited node, shares relative to the process's CPU time read
// when the visitor is made. Used by one thread for one dump.
#pragma once

#include <cstdint>
#include <ostream>

#include <boost/shared_ptr.hpp>

#include "util/consumption/IVisitable.h"
#include "util/consumption/IVisitor.h"

namespace util {
class OsApi;

namespace consumption {

class StreamDumpVisitor : public IVisitor {
public:
    explicit StreamDumpVisitor(std::ostream& out);
    void visit(const Descriptor& node, const Measurement& values) override;

    // The table's column header line.
    static const char* header();

private:
    std::ostream& out_;
    boost::shared_ptr<OsApi> osApi_;
    uint64_t row_ = 0;
    uint64_t processTotal_ = 0;
    bool hasAssist_;
};

// Writes the table of the node's tree to the stream.
std::ostream& dump(std::ostream& out, IVisitable& node);

}  // namespace consumption
}  // namespace util
