// A file system a user could serve, which stops answering on request:
//   FuseStallServer MOUNTPOINT MARKER FILE...
// Mounts (as root, or as the root of a user namespace) a FUSE file system at
// MOUNTPOINT (every user, or every process of that namespace, may use it)
// that serves a copy of each FILE under its base name, read-only, with no
// attribute or name cached by the kernel. Prints "ready" once the kernel
// greeted it (or "refused <errno>" when no such mount can be made here). On
// SIGUSR1 it answers no request any more and creates MARKER; it ends when its
// standard input closes, which aborts every request still waiting.
#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct ServedFile {
    std::string name;
    std::string data;
    uint32_t mode;
};

std::vector<ServedFile> files;
std::atomic<bool> stalled{false};

void stall(int) { stalled.store(true); }

void fillAttributes(uint64_t node, struct fuse_attr& attributes) {
    std::memset(&attributes, 0, sizeof attributes);
    attributes.ino = node;
    attributes.nlink = 1;
    if (node == FUSE_ROOT_ID) {
        attributes.mode = S_IFDIR | 0755;
        return;
    }
    const ServedFile& file = files[node - 2];
    attributes.mode = S_IFREG | file.mode;
    attributes.size = file.data.size();
    attributes.blocks = (file.data.size() + 511) / 512;
}

bool reply(int fd, uint64_t unique, int error, const void* body, size_t length) {
    std::string out(sizeof(fuse_out_header) + length, '\0');
    fuse_out_header header = {static_cast<uint32_t>(out.size()), -error, unique};
    std::memcpy(&out[0], &header, sizeof header);
    if (length > 0) std::memcpy(&out[sizeof header], body, length);
    return ::write(fd, out.data(), out.size()) >= 0 || errno == ENOENT;
}

template <class Body>
bool replyWith(int fd, uint64_t unique, const Body& body) {
    return reply(fd, unique, 0, &body, sizeof body);
}

// Answers one request; false when the connection is over.
bool answer(int fd, const char* request, uint64_t& greeted) {
    const fuse_in_header* header = reinterpret_cast<const fuse_in_header*>(request);
    const char* body = request + sizeof *header;
    const uint64_t unique = header->unique;
    switch (header->opcode) {
        case FUSE_INIT: {
            const fuse_init_in* in = reinterpret_cast<const fuse_init_in*>(body);
            fuse_init_out out;
            std::memset(&out, 0, sizeof out);
            out.major = FUSE_KERNEL_VERSION;
            out.minor = in->minor < FUSE_KERNEL_MINOR_VERSION ? in->minor : FUSE_KERNEL_MINOR_VERSION;
            out.max_readahead = in->max_readahead;
            out.max_background = 16;
            out.congestion_threshold = 12;
            out.max_write = 128 * 1024;
            out.time_gran = 1;
            greeted = 1;
            return replyWith(fd, unique, out);
        }
        case FUSE_LOOKUP: {
            if (header->nodeid != FUSE_ROOT_ID) return reply(fd, unique, ENOENT, nullptr, 0);
            for (size_t index = 0; index < files.size(); ++index) {
                if (files[index].name != body) continue;
                fuse_entry_out out;
                std::memset(&out, 0, sizeof out);
                out.nodeid = index + 2;
                fillAttributes(out.nodeid, out.attr);
                return replyWith(fd, unique, out);
            }
            return reply(fd, unique, ENOENT, nullptr, 0);
        }
        case FUSE_GETATTR: {
            fuse_attr_out out;
            std::memset(&out, 0, sizeof out);
            fillAttributes(header->nodeid, out.attr);
            return replyWith(fd, unique, out);
        }
        case FUSE_OPEN: {
            fuse_open_out out;
            std::memset(&out, 0, sizeof out);
            out.open_flags = FOPEN_KEEP_CACHE;
            return replyWith(fd, unique, out);
        }
        case FUSE_READ: {
            const fuse_read_in* in = reinterpret_cast<const fuse_read_in*>(body);
            const std::string& data = files[header->nodeid - 2].data;
            const size_t from = in->offset < data.size() ? in->offset : data.size();
            const size_t count = data.size() - from < in->size ? data.size() - from : in->size;
            return reply(fd, unique, 0, data.data() + from, count);
        }
        case FUSE_STATFS: {
            fuse_statfs_out out;
            std::memset(&out, 0, sizeof out);
            out.st.bsize = 4096;
            out.st.namelen = 255;
            return replyWith(fd, unique, out);
        }
        case FUSE_FLUSH:
        case FUSE_RELEASE:
            return reply(fd, unique, 0, nullptr, 0);
        case FUSE_FORGET:
        case FUSE_BATCH_FORGET:
        case FUSE_INTERRUPT:
            return true;
        case FUSE_DESTROY:
            (void)reply(fd, unique, 0, nullptr, 0);
            return false;
        default:
            return reply(fd, unique, ENOSYS, nullptr, 0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    for (int index = 3; index < argc; ++index) {
        std::ifstream in(argv[index], std::ios::binary);
        ServedFile file;
        const char* slash = std::strrchr(argv[index], '/');
        file.name = slash != nullptr ? slash + 1 : argv[index];
        file.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        struct stat status;
        file.mode = ::stat(argv[index], &status) == 0 ? (status.st_mode & 0755) : 0644;
        files.push_back(file);
    }
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = stall;
    (void)::sigaction(SIGUSR1, &action, nullptr);
    // A node of the FUSE device elsewhere (FUSE_DEVICE) serves a user where
    // /dev/fuse is root's alone.
    const char* device = std::getenv("FUSE_DEVICE");
    const int fd = ::open(device != nullptr ? device : "/dev/fuse", O_RDWR | O_CLOEXEC);
    char options[128];
    std::snprintf(options, sizeof options, "fd=%d,rootmode=40000,user_id=0,group_id=0,allow_other", fd);
    if (fd < 0 || ::mount("kestrovastall", argv[1], "fuse.kestrovastall", MS_NOSUID | MS_NODEV, options) != 0) {
        std::printf("refused %d\n", errno);
        return 0;
    }
    std::vector<char> request(FUSE_MIN_READ_BUFFER + 256 * 1024);
    uint64_t greeted = 0;
    bool markerMade = false;
    for (;;) {
        struct pollfd events[2] = {{fd, POLLIN, 0}, {0, POLLIN, 0}};
        const int ready = ::poll(events, 2, -1);
        if (stalled.load() && !markerMade) {
            ::close(::open(argv[2], O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
            markerMade = true;
        }
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Standard input closed: the test is done.
        if (events[1].revents != 0) break;
        if (events[0].revents == 0) continue;
        const ssize_t count = ::read(fd, request.data(), request.size());
        if (count < 0 && (errno == EINTR || errno == ENOENT || errno == EAGAIN)) continue;
        if (count < static_cast<ssize_t>(sizeof(fuse_in_header))) break;
        // Stalled: read and never answered, as a server that hangs.
        if (stalled.load()) continue;
        const uint64_t wasGreeted = greeted;
        if (!answer(fd, request.data(), greeted)) break;
        if (wasGreeted == 0 && greeted != 0) {
            std::printf("ready\n");
            std::fflush(stdout);
        }
    }
    (void)::umount2(argv[1], MNT_DETACH);
    return 0;
}
