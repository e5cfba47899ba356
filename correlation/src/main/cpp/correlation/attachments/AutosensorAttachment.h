// The CPU samples the auto-sensor took of one thread inside one node (kind
// 2). At each write the node's wait and synchronisation times are computed
// from the lifetime counts and the samples go out as a compact event list:
// samples of other nodes dropped, frames shared with the previous sample sent
// as a count, repeats as short events, each contention object once. At most
// 1023 samples in the attachment's life. Created by the attachment pool (the
// Node.js agent's pool makes a subclass with line numbers); used under the
// attachment's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "correlation/attachments/AutosensorSample.h"
#include "correlation/attachments/TableAttachment.h"

namespace correlation {

class SubPath;

class AutosensorAttachment : public TableAttachment<Attachment> {
public:
    static constexpr int32_t MAXIMUM_SAMPLES = 1023;
    typedef std::vector<std::unique_ptr<AutosensorSample>> SampleList;

    struct WaitAndSyncTime {
        bool hasWaitTime = false;
        bool hasSyncTime = false;
        int64_t waitTime = 0;
        int64_t syncTime = 0;
    };

    static const AttachmentKind& kind();

    AutosensorAttachment()
        : TableAttachment<Attachment>(kind()),
          sampleCount_(0),
          waitSampleCount_(0),
          syncSampleCount_(0),
          lineNumbersEnabled_(false) {}

    // Takes over a sample (field 0, an agent-made AutosensorSample object);
    // ignored once 1023 samples were accepted. Throws std::invalid_argument
    // for another field or value (the attachment and the value stay unchanged).
    void setField(ATTACHMENT_FIELD_ID id, const AttachmentValue& value) override;
    // Changed, or the node has ended (its times go out with every message).
    bool hasContent(const NodeMessageEncoder& encoder) const override;
    // Node fields 27 and 26 (wait and sync time) and 25 (the samples); the
    // samples are gone afterwards, the counts stay.
    void fillProtostream(NodeMessageEncoder& encoder) override;

    // Tags every sample with methodId when the first one names no node yet.
    void setNodeOfSamples(uint64_t methodId);
    // Appends copies of source's samples up to 1023 in all. Throws
    // util::AssertionErrorException "sourceAttachment!=nullptr".
    void mergeSampleData(AutosensorAttachment* sourceAttachment);
    // The node's times from the lifetime counts (only for an ended node); the
    // samples move to out.
    void computeWaitAndSyncTime(const Node& node, WaitAndSyncTime& result, SampleList& out);

    int32_t getSampleCount() const { return sampleCount_; }
    int32_t getWaitSampleCount() const { return waitSampleCount_; }
    int32_t getSyncSampleCount() const { return syncSampleCount_; }
    size_t getListedSampleCount() const { return samples_.size(); }
    bool areLineNumbersEnabled() const { return lineNumbersEnabled_; }

protected:
    void setLineNumbersEnabled(bool enabled) { lineNumbersEnabled_ = enabled; }

private:
    void accept(std::unique_ptr<AutosensorSample> sample);
    // Pass 1: marks removed samples, fills the work fields; the removed count.
    uint64_t compress(Correlation* correlation, const Node* node, SampleList& samples) const;
    void writeEvent(AttachmentMessageEncoder& autosensor, const AutosensorSample& sample, Correlation* correlation,
                    const SubPath* path) const;

    SampleList samples_;
    int32_t sampleCount_;
    int32_t waitSampleCount_;
    int32_t syncSampleCount_;
    bool lineNumbersEnabled_;
};

}  // namespace correlation
