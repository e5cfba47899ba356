// A summary writer holding a fixed text; made by
// ArtifactDirBuilder::addSummaryEntry and owned by that builder.
#pragma once

#include <string>
#include <utility>

#include "agent/supportalert/ArtifactSummaryWriter.h"

namespace agent {
namespace supportalert {

class TrivialSummaryWriter : public ArtifactSummaryWriter {
public:
    explicit TrivialSummaryWriter(std::string text) : text_(std::move(text)) {}
    void write(std::ostream& out) override { out << text_; }

private:
    std::string text_;
};

}  // namespace supportalert
}  // namespace agent
