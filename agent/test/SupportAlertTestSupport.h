// What the support-alert tests share: a builder clock the test sets, local
// times under a chosen time zone, file and directory probes and polling.
#pragma once

#include <apr_time.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <thread>

namespace supportalerttest {

// The time every builder made with fixedClock takes as its construction time.
inline apr_time_t& clockTime() {
    static apr_time_t time = 0;
    return time;
}
inline apr_time_t fixedClock() { return clockTime(); }

// Sets TZ for the process (and tzset) while it lives.
class TimeZone {
public:
    explicit TimeZone(const char* zone) {
        const char* old = std::getenv("TZ");
        hadOld_ = old != nullptr;
        if (hadOld_) old_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TimeZone() {
        if (hadOld_) {
            setenv("TZ", old_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    bool hadOld_ = false;
    std::string old_;
};

// The local time of the fields under the current TZ.
inline apr_time_t localTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    fields.tm_isdst = -1;
    return apr_time_from_sec(std::mktime(&fields));
}

inline bool isDirectory(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

inline bool exists(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0;
}

// The permission bits, -1 when the path is missing.
inline int modeOf(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 ? static_cast<int>(status.st_mode & 07777) : -1;
}

// Polls every 5 ms for up to 15 s.
inline bool waitUntil(const std::function<bool()>& condition) {
    for (int i = 0; i < 3000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

}  // namespace supportalerttest

#include "RecordingAgent.h"

namespace supportalerttest {

// A test agent whose standalone setting the test chooses.
class StandaloneAgent : public agenttest::RecordingAgent {
public:
    explicit StandaloneAgent(const std::string& serverUrl = "http://127.0.0.1:9", bool isStandaloneAgent = true)
        : agenttest::RecordingAgent(serverUrl), standalone_(isStandaloneAgent) {}
    bool isStandalone() const override { return standalone_; }

private:
    bool standalone_;
};

}  // namespace supportalerttest
