/*
 * Loads the Varnish agent and fills the loader's global Vmod tables from the symbols of the same
 * names in that agent. bootstrapVarnishAgent() drives it: bootstrap() reads the Varnish version,
 * sets up links where the version needs them, loads the agent, and then copyTables() picks the set
 * of tables for that version. Each copy goes through exportVmodSymbol(), which looks the symbol up
 * through the one shared Bootstrap, so the agent has to be loaded first. The tables start out
 * zeroed and stay so if the start ends early.
 */
#include "technology/varnish/VarnishAgentBootstrap.h"

#include <algorithm>
#include <cstring>

#include "Bootstrap.h"
#include "agent/Configuration.h"
#include "agent/communication/LogUnexpectedException.h"
#include "technology/LoaderConfigurationFile.h"
#include "technology/TechnologyEntry.h"
#include "technology/varnish/VarnishLinks.h"
#include "technology/varnish/VarnishVersion.h"
#include "util/AgentLog.h"
#include "util/AprLifecycle.h"
#include "util/GlobalSymbol.h"

// This first set, up to Vmod_Id, is filled for Varnish 3.0.7. The array sizes are the capacities
// for copying from the agent, so a larger agent table would be cut off.
char Vmod_Name[1200];
std::int32_t Vmod_Len;
char Vmod_Func[1200];
char Vmod_Proto[1200];
char Vmod_Spec[9600];
char Vmod_Varnish_ABI[1200];
char Vmod_Id[8];
// The set for Varnish 4.0.0. These arrays must keep the sizes of their counterparts above, because
// exportTablesWithLength() takes its limits from the first set for both.
char Vmod_kestrovavarnish_Name[1200];
std::int32_t Vmod_kestrovavarnish_Len;
char Vmod_kestrovavarnish_Func[1200];
char Vmod_kestrovavarnish_Proto[1200];
char Vmod_kestrovavarnish_Spec[9600];
char Vmod_kestrovavarnish_ABI[1200];
// The single table filled for known versions other than 3.0.7 and 4.0.0.
char Vmod_kestrovavarnish_Data[64];

namespace technology {
namespace varnish {

namespace {

const char* const VARNISH_AGENT_NAME = "kestrovavarnish";

// The length, then the function table of that length and the tables after
// it; false when the length does not fit the function table.
bool exportTablesWithLength(const char* lengthName, std::int32_t& length, const char* funcName, char* func,
                            const char* protoName, char* proto, const char* specName, char* spec, const char* abiName,
                            char* abi) {
    // Has to come first: the value says how many bytes of the function table to copy. If the
    // symbol cannot be resolved, length keeps its earlier value, which is 0 at the start.
    exportVmodSymbol(lengthName, &length, sizeof length);
    // A negative length is no smaller table: it would be a huge copy.
    if (length < 0 || static_cast<std::size_t>(length) > sizeof Vmod_Func) {
        // A length of 1200 still fits; 1201 ends up here, and neither the function table nor the
        // tables after it are copied.
        getVarnishBootstrap().getLog()->logf(util::Log::LOG_SEVERE,
                                             "bootstrap: Failed to export the '%s' symbol due to too less memory for "
                                             "the symbol",
                                             funcName);
        return false;
    }
    exportVmodSymbol(funcName, func, static_cast<std::size_t>(length));
    exportVmodSymbol(protoName, proto, sizeof Vmod_Proto);
    exportVmodSymbol(specName, spec, sizeof Vmod_Spec);
    exportVmodSymbol(abiName, abi, sizeof Vmod_Varnish_ABI);
    return true;
}

// A version such as 4.1.0 matches neither of the first two cases and gets the Data table.
void copyTables(const VarnishVersion& version) {
    static const SemanticVersion VERSION_4_0_0 = {4, 0, 0};
    if (version.versionId == VarnishVersion::VERSION_3_0_7) {
        exportVmodSymbol("Vmod_Name", Vmod_Name, sizeof Vmod_Name);
        if (exportTablesWithLength("Vmod_Len", Vmod_Len, "Vmod_Func", Vmod_Func, "Vmod_Proto", Vmod_Proto, "Vmod_Spec",
                                   Vmod_Spec, "Vmod_Varnish_ABI", Vmod_Varnish_ABI)) {
            exportVmodSymbol("Vmod_Id", Vmod_Id, sizeof Vmod_Id);
        }
    } else if (version.version.equals(VERSION_4_0_0)) {
        exportVmodSymbol("Vmod_kestrovavarnish_Name", Vmod_kestrovavarnish_Name, sizeof Vmod_kestrovavarnish_Name);
        (void)exportTablesWithLength("Vmod_kestrovavarnish_Len", Vmod_kestrovavarnish_Len, "Vmod_kestrovavarnish_Func",
                                     Vmod_kestrovavarnish_Func, "Vmod_kestrovavarnish_Proto",
                                     Vmod_kestrovavarnish_Proto, "Vmod_kestrovavarnish_Spec", Vmod_kestrovavarnish_Spec,
                                     "Vmod_kestrovavarnish_ABI", Vmod_kestrovavarnish_ABI);
    } else {
        exportVmodSymbol("Vmod_kestrovavarnish_Data", Vmod_kestrovavarnish_Data, sizeof Vmod_kestrovavarnish_Data);
    }
}

void bootstrap() {
    const VarnishVersion version = readVarnishVersion();
    // Without a known version there is no way to choose a set of tables, so the agent is not
    // loaded at all.
    if (!version.isKnown()) return;
    util::AprScope apr;
    static const SemanticVersion VERSION_5_1_0 = {5, 1, 0};
    VarnishLinkReport links;
    // Version 5.1.0 itself is included; 5.0.0 skips this step and goes on with the empty report.
    if (!version.version.isLessThan(VERSION_5_1_0)) links = setUpVarnishLinks();
    Bootstrap& bootstrap = getVarnishBootstrap();
    util::AgentLog* log = bootstrap.getLog();
    if (links.abortAgentStart) {
        // Added before the report is logged, so the reason and its consequence appear in one
        // message.
        links.add("The agent is not started: the Varnish module stays empty.");
    }
    if (!links.text.empty() && log->isEnabled(util::Log::LOG_INFO)) log->log(util::Log::LOG_INFO, links.text.c_str());
    if (links.abortAgentStart) return;

    agent::Configuration configuration(log, agent::AGENT_TYPE_VARNISH, &bootstrap.getFlagRegistry());
    readLoaderConfiguration(log, configuration);
    const apr_status_t status = bootstrap.loadAgent(agent::AGENT_TYPE_VARNISH, technology::MAIN_BINARIES_KEY,
                                                    configuration, VARNISH_AGENT_NAME, "");
    if (status != APR_SUCCESS) {
        log->logf(util::Log::LOG_SEVERE, "bootstrap: Failed to load agent with error %s",
                  bootstrap.getLoadError(status).c_str());
        return;
    }
    // Reached after a successful load, since the symbols are looked up in the agent.
    copyTables(version);
}

}  // namespace

// Created on first use, so it is ready even when a library constructor calls in before other
// globals are set up. If its constructor throws, the next call tries again.
Bootstrap& getVarnishBootstrap() {
    static Bootstrap bootstrap;
    return bootstrap;
}

// size is the room at destination, not the size of the agent's symbol. An agent table of 40 bytes
// copied into the 64 of Vmod_kestrovavarnish_Data leaves the last 24 untouched. A symbol that
// cannot be resolved is logged and destination stays as it was, so one missing table does not stop
// the others.
void exportVmodSymbol(const std::string& name, void* destination, std::size_t size) {
    if (destination == nullptr || name.empty()) return;
    Bootstrap& bootstrap = getVarnishBootstrap();
    void* address = nullptr;
    const apr_status_t status = bootstrap.getSymbol(&address, name.c_str());
    if (status != APR_SUCCESS) {
        bootstrap.getLog()->logf(util::Log::LOG_SEVERE, "bootstrap: unable to resolve symbol %s: %s", name.c_str(),
                                 bootstrap.getLoadError(status).c_str());
        return;
    }
    // An agent table smaller than the loader's leaves the rest zero instead
    // of reading past it; a symbol of unknown extent is not read at all.
    std::size_t available = 0;
    if (!util::getDataSymbolSize(address, &available)) available = 0;
    std::memcpy(destination, address, std::min(size, available));
}

}  // namespace varnish
}  // namespace technology

// Also run by the library constructors: Varnish reads the tables once the
// loader's constructors have run.
void bootstrapVarnishAgent() {
    // Nothing may be thrown out of here, as a library constructor has no caller that could handle
    // it.
    try {
        technology::varnish::bootstrap();
    } catch (...) {
        util::Log* log = nullptr;
        // Creating the Bootstrap may be the very thing that failed, and asking for it again can
        // throw again; log then stays null.
        try {
            log = technology::varnish::getVarnishBootstrap().getLog();
        } catch (...) {
            // no bootstrap to log to
        }
        agent::communication::logUnexpectedException(log, "bootstrapVarnishAgent");
    }
}
