// The monitored process as the agent describes it: working directory, command
// line and, where a technology detects one, the application server it runs in,
// offered as "agent.environment." properties and an application name. One per
// agent, created by the agent's getEnvironment and owned by the agent; it has
// no lock, so its callers take turns.
#pragma once

#include <apr_errno.h>
#include <apr_pools.h>

#include <cstdint>
#include <memory>

#include "util/AprPool.h"
#include "util/Properties.h"
#include "util/String.h"

namespace util {
class Log;
}

namespace technology {
namespace shared {

class Environment {
public:
    // log: the agent's log, which receives the detection lines; not owned, may be null.
    explicit Environment(util::Log* log);
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

    // "Unknown" for 0 and for an index outside the table.
    virtual const char* getApplicationServerName(int32_t index) const;
    // Copies the text; null leaves the command line as it is.
    virtual void setCommandLine(const char* commandLine);
    // 0, or the error number (ENAMETOOLONG beyond 4096 bytes); on failure the
    // working directory stays unknown.
    [[nodiscard]] virtual apr_status_t readWorkingDirectory();
    // A new property set with the entries of what is known; the caller owns it.
    virtual std::unique_ptr<util::Properties> createProperties();
    // Fills the application server fields; 0 when it succeeded or found
    // nothing. This class has no detection of its own.
    [[nodiscard]] virtual apr_status_t detectApplicationServer();
    // Reads the working directory, detects the application server and logs
    // what was found; a failing detection's status is returned.
    [[nodiscard]] virtual apr_status_t detect();
    virtual ~Environment();

    // The kept properties, built on the first call whose detection succeeds;
    // null while detection fails (the next call tries again).
    util::Properties* getProperties();
    // The name of an application configured without one: the detected
    // application server's name with the cell, node and server names.
    util::String getApplicationName(const char* configuredName, util::Properties* properties) const;
    // The detected application server's index, detecting first while it is 0.
    int32_t getApplicationServer();

    // What is known so far; null when unknown.
    const char* getWorkingDirectory() const { return workingDirectory_; }
    const char* getCommandLine() const { return commandLine_; }

protected:
    // Copies text into the environment's pool; null stays null.
    const char* copyText(const char* text);

    // Filled by a detection of a subclass; texts from copyText.
    bool commandLineMayBeTruncated_ = false;
    const char* applicationCommandLine_ = nullptr;
    int32_t detectedApplicationServer_ = 0;
    int32_t applicationServerMajorVersion_ = 0;
    int32_t applicationServerMinorVersion_ = 0;
    const char* detectedNodeName_ = nullptr;
    const char* detectedCellName_ = nullptr;
    const char* detectedServerName_ = nullptr;

private:
    void logDetection() const;

    std::unique_ptr<util::Properties> properties_;
    util::Log* log_;
    util::AprPool pool_;
    const char* workingDirectory_ = nullptr;
    const char* commandLine_ = nullptr;
};

}  // namespace shared
}  // namespace technology
