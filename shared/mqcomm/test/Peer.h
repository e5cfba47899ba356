// Runs testing/hostagent/peer.py, the host agent's side of the frame format
// written apart from our code, to build reference frames and to cut the byte
// streams that our queues wrote into frames.
#pragma once

#include <cstdint>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "JSONValue.h"
#include "mqcomm/FrameFormat.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/HostAgentPeer.h"
#include "testsupport/ScratchDirectory.h"

namespace mqtest {

// Hands work to peer.py in a child process and turns what it prints into C++ values. To build a
// frame, peerFrame runs the script and decodes the hex digits it prints; peerRegularFrame first
// puts the payload into a scratch file. To check streams, peerDecode writes them into one
// container file and reads back one JSON line for each. No state lasts between calls, and a script
// that fails surfaces as a std::runtime_error.
struct PeerFrame {
    int marker;
    int messageClass;
    int64_t pid;
    std::string kind;  // hello, bye, management, none, regular
    std::vector<uint8_t> payload;
};

struct PeerStream {
    std::vector<PeerFrame> frames;
    uint64_t trailing;  // bytes of an unfinished frame at the end
    std::string error;  // empty when every frame was whole and valid
};

inline std::string peerCommand(const std::string& arguments) {
    return std::string(KESTROVA_PYTHON3) + " " + testsupport::hostAgentPeerScript() + " --addend " +
           std::to_string(mqcomm::frameCheckAddend) + " " + arguments;
}

inline std::string runPeer(const std::string& arguments) {
    testsupport::ChildResult result = testsupport::runShell(peerCommand(arguments));
    if (result.exitCode != 0) throw std::runtime_error("peer.py failed: " + arguments);
    return result.output;
}

// Takes two digits a byte, so "4f" gives 4 << 4 | 15 = 79. An odd last character, such as a line
// end, falls away in the division: 5 characters give 2 bytes.
inline std::vector<uint8_t> fromHex(const std::string& hex) {
    // Or-ing 0x20 folds 'F' to 'f', so both spellings give 15.
    auto nibble = [](char c) -> uint8_t { return static_cast<uint8_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10); };
    std::vector<uint8_t> bytes(hex.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
    }
    return bytes;
}

inline std::string textOf(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The frame that the peer builds: "--hello", "--bye" or a regular payload.
inline std::vector<uint8_t> peerFrame(int64_t pid, const std::string& kind) {
    return fromHex(runPeer("frame --pid " + std::to_string(pid) + " " + kind));
}

inline std::vector<uint8_t> peerRegularFrame(int64_t pid, const std::vector<uint8_t>& payload) {
    // The directory must outlive the run of the script, which reads the payload from it; the
    // return value is complete before this local is destroyed.
    testsupport::ScratchDirectory directory("mqcomm-peer");
    return peerFrame(pid, "--payload-file " + directory.write("payload", textOf(payload)));
}

inline std::vector<PeerStream> peerDecode(const std::vector<std::vector<uint8_t>>& streams) {
    std::vector<uint8_t> container;
    for (const std::vector<uint8_t>& stream : streams) {
        uint64_t length = stream.size();
        // The length goes in front as eight bytes, lowest first: 300 becomes 2c 01 and six zeros.
        // An empty stream still adds its eight bytes, so it keeps its place in the sequence.
        for (int i = 0; i < 8; ++i) container.push_back(static_cast<uint8_t>(length >> (8 * i)));
        container.insert(container.end(), stream.begin(), stream.end());
    }
    testsupport::ScratchDirectory directory("mqcomm-peer");
    std::istringstream lines(runPeer("decode " + directory.write("streams", textOf(container))));
    std::vector<PeerStream> result;
    std::string line;
    while (std::getline(lines, line)) {
        std::unique_ptr<JSONValue> value(JSON::parse(line.c_str()));
        if (!value || !value->isObject()) throw std::runtime_error("bad peer line: " + line);
        PeerStream stream;
        stream.trailing = static_cast<uint64_t>(value->child("trailing")->asInteger());
        // An error that is missing or null leaves the text empty, which is how a PeerStream says
        // that its frames were valid.
        JSONValue* error = value->child("error");
        if (error != nullptr && error->isString()) stream.error = error->asString();
        for (const JSONValue* frame : value->child("frames")->asArray()) {
            stream.frames.push_back(PeerFrame{static_cast<int>(frame->child("marker")->asInteger()),
                                              static_cast<int>(frame->child("class")->asInteger()),
                                              frame->child("pid")->asInteger(), frame->child("kind")->asString(),
                                              fromHex(frame->child("payload")->asString())});
        }
        result.push_back(std::move(stream));
    }
    // Results belong to streams by position alone, so a lost or extra line must not pass.
    if (result.size() != streams.size()) throw std::runtime_error("peer.py decoded a different number of streams");
    return result;
}

}  // namespace mqtest
