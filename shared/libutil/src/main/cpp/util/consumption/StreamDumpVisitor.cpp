/*
 * Prints the accounting tree as a text table, one numbered row per visited node. Constructing the
 * visitor reads the process's CPU total and prints the heading; each visit then builds its row
 * from padded pieces and writes it out. Thread and process rows also show their times as a share
 * of that total, which dump() reads anew for each walk by making its own visitor.
 */
#include "util/consumption/StreamDumpVisitor.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "util/OsApi.h"
#include "util/osapi/CpuTimes.h"
#include "util/osapi/IProcess.h"

namespace util {
namespace consumption {

namespace {

const size_t LABEL_WIDTH = 48;

// A printf-formatted piece of a row.
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...) {
    char buffer[128];
    va_list arguments;
    va_start(arguments, pattern);
    const int length = std::vsnprintf(buffer, sizeof buffer, pattern, arguments);
    va_end(arguments);
    if (length < 0) return std::string();
    // vsnprintf returns the length of the uncut text, so it is limited to the 127 characters that
    // fit.
    return std::string(buffer, std::min(static_cast<size_t>(length), sizeof buffer - 1));
}

}  // namespace

const char* StreamDumpVisitor::header() {
    return "     Type    Label                                                 CPU User [sec]   CPU System [sec]    "
           "CPU Total [sec]     Callcount  Total[ns]/call  Real[sec]";
}

StreamDumpVisitor::StreamDumpVisitor(std::ostream& out)
    : out_(out), osApi_(OsApi::create()), hasAssist_(osapi::hasAssistCpuTimes()) {
    uint64_t general = 0;
    uint64_t eligible = 0;
    uint64_t assist = 0;
    if (osApi_->getProcess()->getCpuTimes(general, eligible, assist).isSuccess()) processTotal_ = general + assist;
    out << "Self Monitoring CPU Metrics:\n" << header() << "\n";
}

void StreamDumpVisitor::visit(const Descriptor& node, const Measurement& values) {
    ++row_;
    std::string label =
        node.kind == KIND_THREAD ? format("[0x%lx] ", static_cast<unsigned long>(node.id)) + node.label : node.label;
    // A long label keeps its end: 60 characters become "..." and the last 45. A thread's id prefix
    // counts towards the 48, so it is cut first.
    if (label.size() > LABEL_WIDTH) label = "..." + label.substr(label.size() - (LABEL_WIDTH - 3));
    std::string line =
        format("%3d. %-8s", static_cast<int>(row_), kindName(node.kind)) + format("%-49s", label.c_str());

    // A scope snapshot fills either user and system or general and eligible, so this sum serves
    // both cases.
    const uint64_t total = values.userCpu + values.systemCpu + values.generalCpu + values.eligibleCpu;
    const uint64_t columns[] = {values.userCpu, values.systemCpu, total};
    for (uint64_t nanos : columns) {
        const double seconds = static_cast<double>(nanos) * 1e-9;
        if (node.kind == KIND_THREAD || node.kind == KIND_PROCESS) {
            double share =
                processTotal_ == 0 ? 0.0 : static_cast<double>(nanos) * 100.0 / static_cast<double>(processTotal_);
            // The process total was read before the walk, so a node's later reading can exceed it.
            share = std::min(share, 100.0);
            line += format("%11.3lf(%5.1lf%%)", seconds, share);
        } else {
            // Eight blanks take the place of the share and keep the columns aligned.
            line += format("%11.3lf        ", seconds);
        }
    }
    line += format("%14ld", static_cast<long>(values.callCount));
    if (values.callCount == 0) {
        line += format("%16s", "-- ");
    } else {
        // The mean is in whole nanoseconds, rounded down: 1000 ns over 3 calls print 333.
        line += format("%16ld", static_cast<long>(total / values.callCount));
    }
    line += format("%11.3lf", static_cast<double>(values.realTime) * 1e-9);
    out_ << line << std::endl;
}

std::ostream& dump(std::ostream& out, IVisitable& node) {
    StreamDumpVisitor visitor(out);
    node.accept(visitor);
    return out;
}

}  // namespace consumption
}  // namespace util
