// Something that contributes text to "summary.txt" of an artifact directory.
// Owned jointly by the builder (shared pointer) and whoever fills it; used on
// the builder's thread.
#pragma once

#include <ostream>

namespace agent {
namespace supportalert {

class ArtifactSummaryWriter {
public:
    virtual ~ArtifactSummaryWriter() = default;
    // Writes the writer's text without a final line end (the builder adds one).
    virtual void write(std::ostream& out) = 0;
};

}  // namespace supportalert
}  // namespace agent
