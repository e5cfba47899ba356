// Another process of the cluster reading the webserver configuration that a
// parent wrote into a shared-memory block:
//   ConfigurationBlockReaderHelper <block fd> [<answer block fd>]
// It reads the whole block into a fresh configuration and takes that one into
// force only when the read succeeds; otherwise the one it had stays. It prints
// what the configuration in force gives (debug switches, a cookie domain, what
// does not travel through the block, the browser-agent debug filter with its
// elements in hex) and writes that configuration back into
// the answer block. Exit status 0 after a read, 3 when the read failed with a
// buffer failure, 4 with any other exception, 2 on bad arguments.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "agent/communication/ByteBuffer.h"
#include "technology/ws/WebserverDebugFlags.h"
#include "technology/ws/config/WebserverConfiguration.h"

namespace {

using agent::communication::ByteBuffer;
using technology::ws::config::WebserverConfiguration;

// A shared mapping of a whole inherited file descriptor.
class Block {
public:
    explicit Block(int fd) {
        struct stat status {};
        if (fstat(fd, &status) != 0 || status.st_size < 0 || status.st_size > 0x7fffffff) return;
        size_ = static_cast<std::size_t>(status.st_size);
        valid_ = true;
        if (size_ == 0) return;
        void* mapped = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (mapped == MAP_FAILED) {
            valid_ = false;
            return;
        }
        data_ = static_cast<unsigned char*>(mapped);
    }
    ~Block() {
        if (data_ != nullptr) munmap(data_, size_);
    }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;

    bool isValid() const { return valid_; }
    ByteBuffer buffer() { return ByteBuffer(data_ != nullptr ? data_ : &empty_, static_cast<std::uint32_t>(size_)); }

private:
    unsigned char* data_ = nullptr;
    unsigned char empty_ = 0;
    std::size_t size_ = 0;
    bool valid_ = false;
};

// "<count>:<hex>,<hex>...", so that empty elements and any byte show.
std::string describeFilter(const std::vector<std::string>& elements) {
    std::string text = std::to_string(elements.size()) + ":";
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (i > 0) text += ',';
        for (const unsigned char c : elements[i]) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", c);
            text += hex;
        }
    }
    return text;
}

int parseFd(const char* text) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 0 || value > 65535) return -1;
    return static_cast<int>(value);
}

// A failed read leaves the fresh object half filled; the caller keeps its own.
std::unique_ptr<WebserverConfiguration> readConfiguration(Block& block, int& status) {
    auto fresh = std::make_unique<WebserverConfiguration>();
    ByteBuffer buffer = block.buffer();
    try {
        fresh->syncFromBuffer(buffer);
        std::printf("read=%u\n", buffer.getPosition());
        return fresh;
    } catch (const ByteBuffer::BufferUnderflowException& e) {
        std::printf("read failed: BufferUnderflowException \"%s\" position=%u limit=%u\n", e.what(), e.getPosition(),
                    e.getLimit());
        status = 3;
    } catch (const ByteBuffer::Failure& e) {
        std::printf("read failed: %s \"%s\"\n", typeid(e).name(), e.what());
        status = 3;
    } catch (const std::exception& e) {
        std::printf("read failed: other exception \"%s\"\n", e.what());
        status = 4;
    }
    return nullptr;
}

int run(int argc, char** argv) {
    if (argc < 2 || argc > 3) return 2;
    const int inFd = parseFd(argv[1]);
    const int outFd = argc == 3 ? parseFd(argv[2]) : -1;
    if (inFd < 0 || (argc == 3 && outFd < 0)) return 2;
    Block in(inFd);
    if (!in.isValid()) return 2;

    // The configuration this process had before the block arrived.
    auto inForce = std::make_unique<WebserverConfiguration>();
    inForce->agentId.set(7);

    int status = 0;
    if (std::unique_ptr<WebserverConfiguration> read = readConfiguration(in, status)) inForce = std::move(read);

    const auto& uem = inForce->uemSensorConfig;
    std::printf("agentId=%d\n", inForce->agentId.get());
    std::printf("debugRUMNative=%d\n", technology::ws::isDebugCategoryOn(0) ? 1 : 0);
    std::printf("cookieDomain=%s\n", uem.toplevelDomains.getCookieDomain("w1.shop.example.co.uk").c_str());
    std::printf("jsAgentFeatures=%zu\n", uem.jsAgentFeatures.size());
    std::printf("toplevelDomainPunycode=%zu\n", uem.toplevelDomainPunycode.get().size());
    std::printf("uemApplications=%zu mobileApplications=%zu\n", uem.uemApplications.get().size(),
                uem.mobileApplications.get().size());
    const auto& debugSettings = uem.uemDebugSettings.get();
    std::printf("clientIpFilter=%s\n", describeFilter(debugSettings.getClientIpFilter()).c_str());
    std::printf("sessionIdFilter=%s\n", describeFilter(debugSettings.getSessionIdFilter()).c_str());
    std::printf("debugFilterMatchesUnlisted=%d\n", debugSettings.matchesRequest("192.0.2.99", "unlisted") ? 1 : 0);
    if (status == 0 && outFd >= 0) {
        Block out(outFd);
        if (!out.isValid()) return 2;
        ByteBuffer buffer = out.buffer();
        inForce->syncToBuffer(buffer);
        std::printf("written=%u\n", buffer.getPosition());
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::printf("failed: %s\n", e.what());
    } catch (...) {
        std::printf("failed\n");
    }
    return 5;
}
