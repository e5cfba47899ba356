/*
 * Answers DNS questions over UDP from a table the test fills. The constructor binds a loopback
 * socket and starts a thread, which waits for datagrams, has each one parsed and turned into a
 * reply, and sends that back to the asker. The table and the question counters are shared between
 * that thread and the test, so both sides take the mutex. Shutdown sets a flag, waits for the
 * thread and only then closes the socket.
 */
#include "DnsStub.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace agenttest {

namespace {

const std::uint16_t TYPE_A = 1;
const std::uint16_t TYPE_CNAME = 5;
const std::uint16_t TYPE_AAAA = 28;
// Fixed size of the DNS header; the question starts right behind it.
const std::size_t HEADER_SIZE = 12;

// DNS numbers are big-endian, so 60 is written as the bytes 0 and 60.
void put16(std::vector<unsigned char>& out, std::uint16_t value) {
    out.push_back(static_cast<unsigned char>(value >> 8));
    out.push_back(static_cast<unsigned char>(value & 0xff));
}

// Writes each label behind its length and ends with a zero byte: "a.bc" becomes 1 a 2 b c 0. No
// compression pointers are used, so names are spelled out in full.
void putName(std::vector<unsigned char>& out, const std::string& name) {
    std::size_t start = 0;
    while (start < name.size()) {
        std::size_t dot = name.find('.', start);
        if (dot == std::string::npos) dot = name.size();
        out.push_back(static_cast<unsigned char>(dot - start));
        out.insert(out.end(), name.begin() + static_cast<long>(start), name.begin() + static_cast<long>(dot));
        start = dot + 1;
    }
    out.push_back(0);
}

// One resource record of class IN with a TTL of 60 s; owner given as name.
void putRecord(std::vector<unsigned char>& out, const std::string& owner, std::uint16_t type,
               const std::vector<unsigned char>& data) {
    putName(out, owner);
    put16(out, type);
    put16(out, 1);
    // The TTL is a 32-bit field, written as its upper half 0 and its lower half 60.
    put16(out, 0);
    put16(out, 60);
    put16(out, static_cast<std::uint16_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
}

}  // namespace

// The port is left at 0 so that the kernel picks a free one, which getsockname then reports; tests
// can run side by side. A throwing constructor gets no destructor call, hence the explicit close
// on failure. The thread starts last, once the port is known.
DnsStub::DnsStub() : socket_(::socket(AF_INET, SOCK_DGRAM, 0)), port_(0) {
    if (socket_ < 0) throw std::runtime_error("socket");
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    if (bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(socket_);
        throw std::runtime_error("bind");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

DnsStub::~DnsStub() {
    // The order matters: the thread notices the flag after at most one poll timeout, and closing
    // the socket before the join would take the descriptor away while it is still in use.
    stopping_.store(true);
    thread_.join();
    ::close(socket_);
}

void DnsStub::setRecord(const std::string& name, const Record& record) {
    std::lock_guard<std::mutex> guard(mutex_);
    records_[name] = record;
}

std::string DnsStub::getServer() const { return "127.0.0.1:" + std::to_string(port_); }

int DnsStub::getAnswered(const std::string& name, std::uint16_t type) {
    std::lock_guard<std::mutex> guard(mutex_);
    // find, not operator[], so that asking about a question never seen returns 0 without adding an
    // entry.
    auto found = answered_.find({name, type});
    return found == answered_.end() ? 0 : found->second;
}

void DnsStub::serve() {
    unsigned char buffer[512];
    while (!stopping_.load()) {
        pollfd polled = {socket_, POLLIN, 0};
        // The 20 ms timeout bounds how long the destructor waits for the thread. A timeout and an
        // error both lead back to the flag check.
        if (poll(&polled, 1, 20) <= 0) continue;
        sockaddr_in peer = {};
        socklen_t size = sizeof(peer);
        const ssize_t received =
            recvfrom(socket_, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&peer), &size);
        if (received <= 0) continue;
        const std::vector<unsigned char> reply = answer(buffer, static_cast<std::size_t>(received));
        // An empty reply marks a malformed query; it is dropped, and the client sees a timeout.
        if (!reply.empty()) {
            sendto(socket_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&peer), size);
        }
    }
}

std::vector<unsigned char> DnsStub::answer(const unsigned char* query, std::size_t length) {
    // The smallest question is a one-byte root name plus two bytes each for type and class, so 12
    // + 5 = 17 bytes.
    if (length < HEADER_SIZE + 5) return {};
    std::string name;
    std::size_t position = HEADER_SIZE;
    while (position < length && query[position] != 0) {
        const std::size_t label = query[position];
        // A label must end inside the datagram with at least one byte left for what follows it,
        // which keeps the reads below in bounds.
        if (position + 1 + label >= length) return {};
        if (!name.empty()) name += '.';
        name.append(reinterpret_cast<const char*>(query) + position + 1, label);
        position += 1 + label;
    }
    position += 1;
    // Also catches a name that ran to the end of the datagram without its closing zero.
    if (position + 4 > length) return {};
    const std::uint16_t type = static_cast<std::uint16_t>(query[position] << 8 | query[position + 1]);
    const std::size_t questionEnd = position + 4;

    // Held to the end, because record below refers into the map and the counter is changed too.
    std::lock_guard<std::mutex> guard(mutex_);
    // Copying the header and the question returns the client's transaction id, by which it matches
    // the reply. Whatever followed the question is cut off.
    std::vector<unsigned char> reply(query, query + questionEnd);
    auto found = records_.find(name);
    std::vector<unsigned char> answers;
    std::uint16_t count = 0;
    if (found != records_.end()) {
        const Record& record = found->second;
        std::string owner = name;
        const std::vector<std::string>& texts = type == TYPE_AAAA ? record.ipv6 : record.ipv4;
        // The alias is sent only along with addresses; a known name lacking the asked type
        // therefore gets an answer count of 0. With an alias and two addresses the count is 3.
        if (!record.canonicalName.empty() && !texts.empty()) {
            std::vector<unsigned char> target;
            putName(target, record.canonicalName);
            putRecord(answers, name, TYPE_CNAME, target);
            ++count;
            owner = record.canonicalName;
        }
        for (const std::string& text : texts) {
            std::vector<unsigned char> bytes(type == TYPE_AAAA ? 16 : 4);
            inet_pton(type == TYPE_AAAA ? AF_INET6 : AF_INET, text.c_str(), bytes.data());
            putRecord(answers, owner, type == TYPE_AAAA ? TYPE_AAAA : TYPE_A, bytes);
            ++count;
        }
    }
    // Counts unknown names as well, and before the reply is sent, so a test that has received an
    // answer already sees it counted.
    ++answered_[{name, type}];
    // Response, recursion desired and available; NXDOMAIN for an unknown name.
    reply[2] = 0x81;
    reply[3] = found == records_.end() ? 0x83 : 0x80;
    // Sets the four section counts: one question, the answers, and zero for the other two
    // sections, whose records were not copied.
    reply[4] = 0;
    reply[5] = 1;
    reply[6] = static_cast<unsigned char>(count >> 8);
    reply[7] = static_cast<unsigned char>(count & 0xff);
    for (int i = 8; i < 12; ++i) reply[i] = 0;
    reply.insert(reply.end(), answers.begin(), answers.end());
    return reply;
}

}  // namespace agenttest
