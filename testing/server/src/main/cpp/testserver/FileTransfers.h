// The server's side of the agent's pushed file transfers: it answers the
// first and continued chunk requests (echoing handle and chunk ids, or as the
// script says), checks every chunk digest and the total digest, and
// reassembles the accepted chunks per handle id, optionally into a file.
// Owned by the test server; its connection threads call it, tests read it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "testserver/Script.h"
#include "util/StdMutex.h"

namespace testserver {

// One transfer as the server saw it.
struct FileTransfer {
    std::string bytes;         // the accepted chunks, in order
    int acceptedChunks = 0;    // first chunk included
    int chunkRequests = 0;     // every request, refused and repeated ones included
    int lastChunkId = 0;       // the id of the last accepted chunk (1 for the first)
    int digestMismatches = 0;  // chunks whose md5Chunk did not match their bytes
    int outOfOrderChunks = 0;  // continued chunks whose id was not the next one
    bool complete = false;     // a chunk with transferComplete was accepted
    bool totalDigestMatches = false;
    std::string md5Total;  // the agent's md5Total, 32 lower-case hex digits
    bool lastChunkHadBytes = true;
};

class FileTransfers {
public:
    // Completed transfers are written to directory/"upload-<handle id>" (empty: not written).
    void setDirectory(const std::string& directory);

    // Answers a FILE_UPLOAD_FIRST_CHUNK (first = true) or
    // FILE_UPLOAD_CONTINUED_CHUNK request given packed, as scripted (a default
    // ChunkAnswer accepts the chunk); the packed answer, or nothing when the
    // request does not decode.
    std::optional<std::string> answer(bool first, const std::string& packedRequest, const ChunkAnswer& scripted);

    std::optional<FileTransfer> transfer(std::int64_t handleId) const;

private:
    mutable util::StdMutex mutex_;
    std::map<std::int64_t, FileTransfer> transfers_;
    std::string directory_;
};

}  // namespace testserver
