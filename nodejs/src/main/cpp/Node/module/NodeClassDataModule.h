// Answers the server's requests for the contents of application files
// (file type CLASS_DATA): the JavaScript part judges each name, accepted files
// are uploaded. Owned by the Node agent and registered as its module after the
// metrics processor; requests arrive on the request-handler thread.
// The request handling is still to come: for now the module only takes its place.
#pragma once

#include <string>

#include "Node/module/NodeAgentModule.h"

namespace Node {
namespace module {

class NodeClassDataModule : public NodeAgentModule {
public:
    std::string getName() const override { return "NodeClassDataModule"; }
    void init(NodeAgent& agent) override;

    NodeAgent* getAgent() const { return agent_; }

private:
    NodeAgent* agent_ = nullptr;
};

}  // namespace module
}  // namespace Node
