// Collects the artifacts and summary writers of one support alert or crash
// report and writes them, on store, into an artifact directory
// "<base>/<local time>_<pid>" with its "summary.txt". Lives on its user's
// stack for one alert and is used by one thread; while any builder exists,
// SIGXFSZ is ignored so that a write past the file-size limit fails instead of
// ending the process.
#pragma once

#include <apr_time.h>

#include <cstdint>
#include <list>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "agent/supportalert/ArtifactSummaryWriter.h"
#include "agent/supportalert/SupportAlertArtifact.h"
#include "util/FileDescriptor.h"
#include "util/FlagRegistry.h"

namespace util {
class Log;
}

namespace agent {

class Agent;

namespace supportalert {

class ArtifactDirBuilder {
public:
    // The construction time's source; tests put a fixed time in.
    using Clock = apr_time_t (*)();

    // Keeps SIGXFSZ ignored while it lives. The first live guard of the
    // process saves the action in force, the last one to go restores it,
    // in whatever order they end. Any thread.
    class ScopedSignalHandler {
    public:
        ScopedSignalHandler();
        ~ScopedSignalHandler();
        ScopedSignalHandler(const ScopedSignalHandler&) = delete;
        ScopedSignalHandler& operator=(const ScopedSignalHandler&) = delete;
    };

    // Agent form: the agent type's name ("nodejs") and the agent's installer version.
    ArtifactDirBuilder(const std::string& baseDirectory, const std::string& summaryTitle, Agent& agent,
                       util::FlagRegistry& flagRegistry, util::Log* log, Clock clock = &apr_time_now);
    // Text form: the texts as given.
    ArtifactDirBuilder(const std::string& baseDirectory, const std::string& summaryTitle, const std::string& agentType,
                       const std::string& installerVersion, util::FlagRegistry& flagRegistry, util::Log* log,
                       Clock clock = &apr_time_now);
    virtual ~ArtifactDirBuilder();
    ArtifactDirBuilder(const ArtifactDirBuilder&) = delete;
    ArtifactDirBuilder& operator=(const ArtifactDirBuilder&) = delete;

    // The referring forms keep no copy: the bytes must stay valid and
    // unchanged until store returns. A name that is empty, absolute or holds
    // a ".." component is refused with a warning.
    void addArtifact(const std::string& name, const std::string& text);
    void addArtifact(const std::string& name, const void* data, std::uint64_t size);
    // Nothing for an empty vector.
    void addArtifact(const std::string& name, const std::vector<char>& bytes);
    // The builder keeps the text until it is destroyed.
    void addArtifact(const std::string& name, std::string&& text);
    void addSummaryEntry(const std::string& text);
    void addSummaryWriter(std::shared_ptr<ArtifactSummaryWriter> writer);

    // Writes the artifacts added since the last pass and appends every
    // writer's text to "summary.txt" (with the header lines when the file is
    // new). Later passes run only while the directory exists, 1001 at most.
    // Failures are logged; throws only std::bad_alloc.
    void store();

    // "<base>/<time stamp>_<pid>", with the pid of the calling process.
    std::string getDirectoryPath() const;

protected:
    util::Log* getLog() const { return log_; }
    bool isDebug() const { return debugFlag_->get(); }
    const std::string& getBaseDirectory() const { return baseDirectory_; }

private:
    void writeArtifacts(const std::string& path);
    void writeSummary(const std::string& path);
    void writeSummaryHeader(std::ostream& out) const;
    // The artifact directory, created when missing; none (-1) with errno's value in
    // error when it cannot be had or is not a directory of this user.
    util::FileDescriptor openArtifactDirectory(int& error) const;
    bool acceptName(const std::string& name) const;
    void warnDirectory(const std::string& path, int error) const;
    bool debugEnabled() const;

    const std::string baseDirectory_;
    const std::string summaryTitle_;
    const std::string agentType_;
    const std::string agentVersion_;
    const std::string installerVersion_;
    std::string timestampName_;
    util::Log* log_;
    std::uint32_t storeCount_ = 0;
    bool baseWarned_ = false;
    ScopedSignalHandler signalHandler_;
    util::FlagRegistry::BoolHandle debugFlag_;
    std::vector<SupportAlertArtifact> artifacts_;
    std::list<std::string> textCopies_;  // a list: the artifacts point into its strings
    std::vector<std::shared_ptr<ArtifactSummaryWriter>> summaryWriters_;
};

}  // namespace supportalert
}  // namespace agent
