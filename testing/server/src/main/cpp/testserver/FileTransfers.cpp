/*
 * Plays the receiving side of chunked file uploads and keeps a record for each handle id. answer
 * parses a request, books its chunk unless the script spoils the reply, and returns the packed
 * response. Faults in the client's chunks are counted in the record and do not change the
 * response, so a test finds them through transfer. One mutex guards the records and the upload
 * directory.
 */
#include "testserver/FileTransfers.h"

#include <openssl/evp.h>

#include <cstdio>
#include <fstream>

#include "protocols/messages/filetransfer.pb.h"
#include "util/LockGuard.h"

namespace testserver {

namespace pm = protocols::messages;

namespace {

// MD5 by OpenSSL, independent of the agent's own digest code.
std::string md5(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1) return std::string();
    return std::string(reinterpret_cast<const char*>(digest), length);
}

// Two lower-case digits for each byte, high half first: 0xa7 gives "a7".
std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The fields both chunk requests share.
struct ChunkFields {
    std::int64_t handleId = 0;
    // Stays 1 for a first chunk, whose request has no id read from it; later chunks overwrite it.
    int chunkId = 1;
    bool hasChunk = false;
    std::string chunk;
    bool hasDigest = false;
    std::string digest;
    bool complete = false;
    bool hasTotal = false;
    std::string total;
};

// A template because the two request messages are separate generated classes that share only these
// accessor names.
template <class Request>
void readCommon(const Request& request, ChunkFields& fields) {
    fields.handleId = request.handleid();
    fields.hasChunk = request.has_chunk();
    fields.chunk = request.chunk();
    fields.hasDigest = request.has_md5chunk();
    fields.digest = request.md5chunk();
    fields.complete = request.transfercomplete();
    fields.hasTotal = request.has_md5total();
    fields.total = request.md5total();
}

}  // namespace

void FileTransfers::setDirectory(const std::string& directory) {
    util::LockGuard guard(mutex_);
    directory_ = directory;
}

std::optional<FileTransfer> FileTransfers::transfer(std::int64_t handleId) const {
    util::LockGuard guard(mutex_);
    auto found = transfers_.find(handleId);
    if (found == transfers_.end()) return std::nullopt;
    // Returns a copy, so the caller can look at it after the lock is gone while further chunks
    // arrive.
    return found->second;
}

// Gives nullopt when the bytes do not parse as the expected message; that happens before the map
// is touched, so no record is created.
std::optional<std::string> FileTransfers::answer(bool first, const std::string& packedRequest,
                                                 const ChunkAnswer& scripted) {
    ChunkFields fields;
    if (first) {
        pm::FileUploadFirstChunkRequest request;
        if (!request.ParseFromString(packedRequest)) return std::nullopt;
        readCommon(request, fields);
    } else {
        pm::FileUploadChunkRequest request;
        if (!request.ParseFromString(packedRequest)) return std::nullopt;
        readCommon(request, fields);
        fields.chunkId = request.chunkid();
    }

    util::LockGuard guard(mutex_);
    // Creates the record on the first request for this handle.
    FileTransfer& transfer = transfers_[fields.handleId];
    // Only a handle with an accepted chunk starts over. A first chunk repeated after a scripted
    // refusal keeps its record, so chunkRequests then reads 2.
    if (first && transfer.chunkRequests > 0 && transfer.acceptedChunks > 0) {
        transfer = FileTransfer();  // the handle starts over
    }
    ++transfer.chunkRequests;
    // A scripted error or a shifted id means the client is to see a failure, so the chunk's bytes
    // are not added; a resent chunk then does not appear twice.
    const bool accepted = scripted.errorCode == 0 && scripted.chunkIdOffset == 0 && scripted.handleIdOffset == 0;
    if (accepted) {
        // Chunk and digest must come together: either one alone counts as a mismatch, as does a
        // digest that differs. The bytes are added all the same.
        if (fields.hasDigest != fields.hasChunk || (fields.hasChunk && md5(fields.chunk) != fields.digest)) {
            ++transfer.digestMismatches;
        }
        // After a first chunk with id 1 the next must be 2; a repeated 1 or a jump to 3 is
        // counted.
        if (!first && fields.chunkId != transfer.lastChunkId + 1) ++transfer.outOfOrderChunks;
        transfer.bytes += fields.chunk;
        ++transfer.acceptedChunks;
        transfer.lastChunkId = fields.chunkId;
        transfer.lastChunkHadBytes = fields.hasChunk;
        if (fields.hasTotal) transfer.md5Total = hex(fields.total);
        if (fields.complete) {
            transfer.complete = true;
            // Computed over all bytes gathered for the handle, so a lost, doubled or swapped chunk
            // shows here; without a total from the client it is false.
            transfer.totalDigestMatches = fields.hasTotal && md5(transfer.bytes) == fields.total;
            if (!directory_.empty()) {
                // Written beside its name and renamed into place: a reader
                // that sees the name sees the whole upload.
                const std::string name = directory_ + "/upload-" + std::to_string(fields.handleId);
                {
                    // The inner block closes the stream, and so writes out its buffer, before the
                    // rename.
                    std::ofstream out(name + ".part", std::ios::binary);
                    out << transfer.bytes;
                }
                std::rename((name + ".part").c_str(), name.c_str());
            }
        }
    }

    // The response is built for refused chunks as well, with the scripted offsets added: chunk 4
    // with a chunkIdOffset of 1 is answered as 5.
    if (first) {
        pm::FileUploadFirstChunkResponse response;
        if (scripted.errorCode != 0)
            response.set_errorcode(static_cast<pm::FILEHANDLING_ERROR_CODE>(scripted.errorCode));
        response.set_handleid(fields.handleId + scripted.handleIdOffset);
        return response.SerializeAsString();
    }
    pm::FileUploadChunkResponse response;
    if (scripted.errorCode != 0) response.set_errorcode(static_cast<pm::FILEHANDLING_ERROR_CODE>(scripted.errorCode));
    response.set_handleid(fields.handleId + scripted.handleIdOffset);
    response.set_chunkid(fields.chunkId + scripted.chunkIdOffset);
    return response.SerializeAsString();
}

}  // namespace testserver
