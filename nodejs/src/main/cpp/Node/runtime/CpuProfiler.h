// The V8 CPU profiler of the JavaScript thread's isolate, as ambient sampling
// uses it: one profiler created at the first start and disposed at shutdown,
// profiles under one title, and the resolving of profile nodes into method ids
// of the path agent's method registry. JavaScript thread only.
#pragma once

#include <v8-profiler.h>

#include <cstdint>
#include <string>

#include "Node/AmbientSamplingTree.h"

namespace Node {
namespace CpuProfiler {

// Requires: intervalMicros > 0 reaches V8; 0 leaves V8's interval as it is.
void startProfiling(std::uint32_t intervalMicros);
// The profile of the title, or null (also when no profiler exists).
v8::CpuProfile* stopProfiling();
void deleteProfile(v8::CpuProfile* profile);
// Disposes of the profiler (a running profile is stopped and deleted first).
void dispose();
v8::Local<v8::String> getProfileTitle();
std::string getFunctionName(const v8::CpuProfileNode* node);
std::int32_t sumLineTicks(const v8::CpuProfileNode* node);
NodeInfo resolveNode(const v8::CpuProfileNode* node, bool filterAgentFrames);

// The view of one V8 profile node for the conversion.
class V8ProfileTreeNode : public AmbientSampling::ProfileTreeNode {
public:
    explicit V8ProfileTreeNode(const v8::CpuProfileNode* node) : node_(node) {}
    int getChildCount() const override;
    const ProfileTreeNode& getChild(int index) const override;
    std::string getFunctionName() const override { return CpuProfiler::getFunctionName(node_); }
    std::int32_t getSelfTicks() const override { return sumLineTicks(node_); }
    NodeInfo resolve(bool filterAgentFrames) const override { return resolveNode(node_, filterAgentFrames); }

private:
    const v8::CpuProfileNode* node_;
    mutable std::vector<V8ProfileTreeNode> children_;
};

}  // namespace CpuProfiler
}  // namespace Node
