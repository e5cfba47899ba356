// The context of writing a sub-path message's meta data, into which its
// incoming link writes the parent fields. Lives on the sending thread's stack
// while the meta data is written.
#pragma once

namespace protostream {
namespace protocols {
namespace messages {
class SubPathMetaDataMessageEncoder;
}  // namespace messages
}  // namespace protocols
}  // namespace protostream

namespace correlation {

class Correlation;
class SubPath;

struct SubPathMetaDataMessageEncoder {
    Correlation& engine;
    SubPath& path;
    protostream::protocols::messages::SubPathMetaDataMessageEncoder& encoder;
};

}  // namespace correlation
