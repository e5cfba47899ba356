// A DNS server on a loopback UDP port for the host-name resolver tests: it
// answers A and AAAA questions from a table (NOERROR without answers for a
// known name that lacks the type, NXDOMAIN for an unknown one) on a thread of
// its own. Owned by one test; setRecord and the counters may be called from
// any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace agenttest {

class DnsStub {
public:
    struct Record {
        std::vector<std::string> ipv4;
        std::vector<std::string> ipv6;
        // When set, the answer starts with a CNAME from the asked name to this
        // name, which then owns the addresses.
        std::string canonicalName;
    };

    DnsStub();
    ~DnsStub();
    DnsStub(const DnsStub&) = delete;
    DnsStub& operator=(const DnsStub&) = delete;

    void setRecord(const std::string& name, const Record& record);
    // "127.0.0.1:<port>", as c-ares takes a server.
    std::string getServer() const;
    // Questions answered so far for the name and type (1 A, 28 AAAA).
    int getAnswered(const std::string& name, std::uint16_t type);

private:
    void serve();
    std::vector<unsigned char> answer(const unsigned char* query, std::size_t length);

    int socket_;
    std::uint16_t port_;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::map<std::string, Record> records_;
    std::map<std::pair<std::string, std::uint16_t>, int> answered_;
    std::thread thread_;
};

}  // namespace agenttest
