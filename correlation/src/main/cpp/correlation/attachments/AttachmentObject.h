// The base of the native records an attachment value may hand over to an
// attachment (a whole header map, a sample list): only objects the agent made
// itself travel this way, never an address taken from an integer. The
// receiving attachment owns the object from then on.
#pragma once

namespace correlation {

class AttachmentObject {
public:
    virtual ~AttachmentObject() = default;
};

}  // namespace correlation
