// A summary writer whose creator writes lines into its stream until the
// builder stores; the builder then writes what the stream holds. Shared by the
// creator and the builder, used on one thread.
#pragma once

#include <sstream>

#include "agent/supportalert/ArtifactSummaryWriter.h"

namespace agent {
namespace supportalert {

class SimpleSummaryWriter : public ArtifactSummaryWriter {
public:
    std::ostream& stream() { return stream_; }
    void write(std::ostream& out) override { out << stream_.str(); }

private:
    std::ostringstream stream_;
};

}  // namespace supportalert
}  // namespace agent
