// The cookie domain of request hosts over Debian's full public-suffix list at
// 1, 4 and 16 threads, against bare lookups of the same suffixes in one
// std::unordered_set without any lock (the floor for any registry).
#include <benchmark/benchmark.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "technology/ws/config/ToplevelDomainRegistry.h"

namespace {

// Times the registry's cookie domain lookup against a walk over a plain hash set, both with the
// same host names. The fixture reads the suffix list once, loads it into the registry, and derives
// the set and the hosts from the same text. If the list cannot be read, no hosts are made and both
// benchmarks skip with an error.
const char DEBIAN_LIST[] = "/usr/share/publicsuffix/public_suffix_list.dat";

struct Fixture {
    Fixture() {
        std::ifstream file(DEBIAN_LIST);
        std::stringstream content;
        content << file.rdbuf();
        list = content.str();
        registry.load(list, {});
        std::istringstream lines(list);
        std::string line;
        while (std::getline(lines, line)) {
            line = line.substr(0, line.find(' '));
            // Comment lines, exception rules (!) and wildcard rules (*) are left out, so the set
            // holds plain suffixes only.
            if (line.empty() || line[0] == '/' || line[0] == '!' || line[0] == '*') continue;
            suffixes.insert(line);
            if (hosts.size() < 4096 && suffixes.size() % 2 == 0) hosts.push_back("www.shop." + line);
        }
    }

    std::string list;
    technology::ws::config::ToplevelDomainRegistry registry;
    std::unordered_set<std::string> suffixes;
    std::vector<std::string> hosts;
};

// The static is built on the first call, and other threads arriving meanwhile wait for it. The
// benchmarks call this before their timed loops, so loading the list is not measured.
Fixture& fixture() {
    static Fixture instance;
    return instance;
}

void BM_GetCookieDomain(benchmark::State& state) {
    Fixture& f = fixture();
    if (f.hosts.empty()) {
        state.SkipWithError("Debian's publicsuffix list is not installed");
        return;
    }
    // Threads start 97 hosts apart (0, 97, 194 and so on), so they do not all ask for the same
    // host in step.
    std::size_t next = static_cast<std::size_t>(state.thread_index()) * 97;
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.registry.getCookieDomain(f.hosts[next % f.hosts.size()]));
        ++next;
    }
}
BENCHMARK(BM_GetCookieDomain)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

// The same walk over the host's suffixes, longest first, in an unlocked set.
void BM_UnorderedSetSuffixes(benchmark::State& state) {
    Fixture& f = fixture();
    if (f.hosts.empty()) {
        state.SkipWithError("Debian's publicsuffix list is not installed");
        return;
    }
    std::size_t next = static_cast<std::size_t>(state.thread_index()) * 97;
    for (auto _ : state) {
        const std::string& host = f.hosts[next % f.hosts.size()];
        std::string domain;
        std::size_t previous = 0;
        for (std::size_t start = 0; start != std::string::npos;) {
            if (f.suffixes.count(host.substr(start)) != 0) {
                domain = host.substr(previous);
                break;
            }
            previous = start;
            const std::size_t dot = host.find('.', start);
            // npos must pass through unchanged: npos + 1 wraps to 0, and the walk would start over
            // without end.
            start = dot == std::string::npos ? dot : dot + 1;
        }
        benchmark::DoNotOptimize(domain);
        ++next;
    }
}
BENCHMARK(BM_UnorderedSetSuffixes)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
