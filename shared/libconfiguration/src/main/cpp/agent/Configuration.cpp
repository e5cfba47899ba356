/*
 * Builds the agent's settings from defaults, a directive file, option strings, arguments and
 * environment variables, and hides secrets in the texts it logs. The constructor sets defaults and
 * may read the directive file; parseOptionString, setFromArguments and applyDirectives gather
 * key/value pairs and hand them to applyOptions. That method writes the fields through the table
 * of buildOptionTable, registers secret values and then checks the fields just written, so the
 * order of its steps matters. The URL helpers split lists, find user information and mask it; they
 * rest on splitUrlList and userInfoOf.
 */
#include "agent/Configuration.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "agent/OrdwinModeFlag.h"
#include "agent/ProcessCommandLine.h"
#include "agent/SecretMasking.h"
#include "agent/config/ConfigException.h"
#include "agent/config/Directive.h"
#include "agent/config/DirectiveFile.h"
#include "util/AprPool.h"
#include "util/Environment.h"
#include "util/FormatDuration.h"
#include "util/FormatString.h"
#include "util/Log.h"
#include "util/Path.h"
#include "util/SecretValues.h"
#include "util/StringPredicates.h"

namespace agent {

const char* const Configuration::DIRECTIVE_FILE_NAME = "standalone.conf";

namespace {

// Compared in exact case by applyOptions, ahead of the "debug" prefix test that this key would
// also pass.
const char* const DEBUG_FLAGS_KEY = "debugflags";
// What sanitizeName keeps besides ASCII letters and digits, first for agent names, then for
// environment names.
const char* const NAME_CHARACTERS = "_-.";
const char* const ENVIRONMENT_NAME_CHARACTERS = "_-.[] %+*";

// Changes ASCII letters only, whatever the locale, so option keys compare alike everywhere; other
// bytes stay as they are.
std::string toLower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

bool startsWith(const std::string& text, const char* prefix) {
    // compare clips the length to the text, so a text shorter than the prefix is simply unequal.
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

using util::endsWith;

bool equalsIgnoreCase(const std::string& a, const char* b) { return toLower(a) == toLower(b); }

std::string trim(const std::string& text) {
    const char* blanks = " \t\r\n\f\v";
    size_t begin = text.find_first_not_of(blanks);
    if (begin == std::string::npos) return std::string();
    size_t end = text.find_last_not_of(blanks);
    return text.substr(begin, end - begin + 1);
}

// Returns at least one piece, which lets callers read pieces[0] without a check: "" gives one
// empty piece and "a,,b" gives "a", "" and "b". Empty pieces are kept so that positions in
// warnings count as typed.
std::vector<std::string> split(const std::string& text, char separator, bool trimPieces) {
    std::vector<std::string> pieces;
    size_t begin = 0;
    for (;;) {
        size_t end = text.find(separator, begin);
        std::string piece = text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        pieces.push_back(trimPieces ? trim(piece) : piece);
        if (end == std::string::npos) break;
        begin = end + 1;
    }
    return pieces;
}

// A value as a log line may show it. One that may be a piece of a URL's user
// information (a ',' in a password splits the option text) is not shown at all.
std::string displayText(const std::string& text) {
    return text.find('@') == std::string::npos ? maskSecretText(text) : "****";
}

bool isOptionNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '-';
}

// Where an item stood and how long it was: all a warning tells of an item it
// cannot name.
std::string describePlace(const std::string& item, const std::string& place) {
    // For the 14-character second item this gives "item 2 (14 characters)".
    return place + " (" + std::to_string(item.size()) + (item.size() == 1 ? " character)" : " characters)");
}

// How a warning names an option item: quoted, the name the table knows when
// the item's leading name characters are one; else only where the item stands
// and how long it is. No other text of the item reaches the log, so a secret
// in a mistyped item ("tenanttoken%3D...", a bare token after a ',') cannot.
std::string describeItem(const OptionTable& table, const std::string& item, const std::string& place) {
    std::size_t end = 0;
    while (end < item.size() && isOptionNameCharacter(item[end])) ++end;
    // For "Server:x" the scan stops at ':', and "server" is found in the table, so the warning
    // says 'server' as the table spells it. For "abc:x" nothing is found and only the place is
    // given.
    const auto known = table.getEntries().find(toLower(item.substr(0, end)));
    if (known != table.getEntries().end()) return "'" + known->first + "'";
    return describePlace(item, place);
}

// The URLs of the server and proxy options without the user information,
// path, query and fragment of each URL that names its scheme (they may hold
// secrets of their own, held as such); other values as they are. What follows
// a URL after white space or ',' stays: an item glued to it.
std::string withoutUrlSecrets(const std::string& key, const std::string& value) {
    if (key != "server" && key != "proxy") return value;
    std::string urls;
    // The result is meant for the holdsSecretItem test and not for storing: each URL comes back
    // with a ';' behind it, the last one too. Without this reduction a password or a query
    // parameter of the URL itself could pass for a second item.
    for (std::string url : Configuration::splitUrlList(value)) {
        if (Configuration::findUrlStart(url, 0) != std::string::npos) {
            const Configuration::UserInfo info = Configuration::userInfoOf(url, 0, url.size());
            const std::size_t start = info.start, at = info.at;
            // User information holds no white space or ',': with one it is items glued together.
            if (at != std::string::npos && url.find_first_of(" \t\n\r\v\f,", start) > at) {
                url.erase(start, at + 1 - start);
            }
            const std::size_t end = std::min(url.find_first_of(" \t\n\r\v\f,", start), url.size());
            const std::size_t path = url.find_first_of("/?#", start);
            if (path < end) url.erase(path, end - path);
        }
        urls += url + ";";
    }
    return urls;
}

// Whether a URL authority without user information names a port that is no
// number ("user:password" cut off before its '@').
bool hasNonNumericPort(const std::string& authority) {
    // The last ':' is the port's unless a ']' follows it, as in the IPv6 address "[::1]". An empty
    // port, as in "h:", does not count as non-numeric.
    const size_t colon = authority.rfind(':');
    if (colon == std::string::npos || authority.find(']', colon) != std::string::npos) return false;
    return authority.find_first_not_of("0123456789", colon + 1) != std::string::npos;
}

// Directive values, compared without regard to case.
bool parseSwitch(const util::String& text, bool defaultValue) {
    if (text.equalsIgnoreCase("true")) return true;
    if (text.equalsIgnoreCase("false")) return false;
    return defaultValue;
}

int32_t parseLevel(const util::String& text, int32_t defaultValue) {
    static const char* const NAMES[] = {"finest",  "finer",  "fine",  "config", "info",
                                        "warning", "severe", "debug", "none"};
    int number = 0;
    // A leading number wins over the names and is returned without a range check, so "3abc" gives
    // 3 and "-1" gives -1.
    if (std::sscanf(text.c_str(), "%d", &number) == 1) return number;
    // The index in NAMES is the level: "finest" is 0, "info" is 4 and "none" is 8. Reordering the
    // table changes what the names mean.
    for (int32_t level = 0; level < static_cast<int32_t>(sizeof NAMES / sizeof NAMES[0]); ++level) {
        if (text.equalsIgnoreCase(NAMES[level])) return level;
    }
    return defaultValue;
}

int32_t parseHooking(const util::String& text, int32_t defaultValue) {
    // The position is the stored value: "nochange" is 0, "server" 1, "true" 2 and "false" 3.
    static const char* const NAMES[] = {"nochange", "server", "true", "false"};
    for (int32_t value = 0; value < static_cast<int32_t>(sizeof NAMES / sizeof NAMES[0]); ++value) {
        if (text.equalsIgnoreCase(NAMES[value])) return value;
    }
    return defaultValue;
}

}  // namespace

// Takes the group facts from the running process; the other constructor does the work and lets a
// caller hand in facts of its own.
Configuration::Configuration(util::Log* log, AgentType agentType, util::FlagRegistry* flagRegistry)
    : Configuration(log, agentType, flagRegistry, ProcessGroupFacts::forCurrentProcess()) {}

Configuration::Configuration(util::Log* log, AgentType agentType, util::FlagRegistry* flagRegistry,
                             const ProcessGroupFacts& processGroup)
    : log_(log),
      agentName_("unnamed"),
      agentType_(agentType),
      tenant_("1"),
      processAgentHooking_(0),
      volatileProcessGroup_(-1),
      configHub_(log),
      shutdownDelayMs_(0),
      wait_(20000000),
      environmentDetection_(true),
      fileLogLevel_(util::Log::LOG_INFO),
      consoleLogLevel_(-1),
      logFileSize_(DEFAULT_LOG_FILE_SIZE),
      timerModeBits_(TimerMode::DEFAULT_MODE_BITS),
      pmcCounter_(-1),
      bufferSize_(25165824),
      backupQueueSize_(10485760),
      asyncMessageQueueSize_(10485760),
      periodicTaskIntervalMs_(10000),
      switchUrlIntervalMs_(isOrdwinModeFlagSet() ? 1800000 : 300000),
      limitInitialEndpoints_(UINT64_MAX),
      stringTruncationLimit_(250),
      cachedStringMinimumLength_(8),
      stringCacheSize_(5120),
      brokerBasedStringCacheSize_(51200),
      uncachedThresholdMs_(30000),
      absoluteSubpathLimit_(4294967295u),
      absoluteNodeLimit_(4294967295u),
      absoluteAttachmentLimit_(4294967295u),
      subpathNodeCallstackLimit_(4294967295u),
      ignoreDynamicPort_(false),
      aggregationIgnoreCount_(5),
      enableUseMsgStrExceptionAggregation_(false),
      treatJdbcNodeExceptionsUnique_(true),
      enableHostnameResolution_(true),
      hostnameResolutionMaximumAge_(1200),
      hostnameResolutionRefreshPeriod_(1800),
      watchdogTimeout_(30),
      watchdogPort_(0),
      noBootstrap_(true),
      enableNetworkDriveMonitoring_(false),
      disableWifiAdapterMonitoring_(false),
      flagRegistry_(flagRegistry) {
    if (flagRegistry != nullptr) {
        maxAsyncPayloadSize_ = flagRegistry->getIntFlag("native.dispatcher.maxAsyncPayloadSizeInBytes", 524288);
    }
    // Must exist before applyDirectiveFile runs, because applyOptions and applyDirectives use
    // debugFlags_ without a null check.
    debugFlags_.reset(new DebugFlags(log, flagRegistry));
    if (isOrdwinModeFlagSet()) {
        server_ = "https://localhost:8043/communication";
        aggregationIgnoreCount_ = 3;
        enableUseMsgStrExceptionAggregation_ = true;
        treatJdbcNodeExceptionsUnique_ = false;
    } else {
        server_ = "http://localhost:8020/communication";
        // The file is read only outside the Ordwin mode and for a standalone process group. It
        // comes after the server default, so that its values replace the defaults.
        if (processGroup.standalone) applyDirectiveFile();
    }
    // Set after the directive file, so the group name, or "unnamed" without one, replaces a name
    // the file gave. A log file path built from the file has already used the earlier name.
    if (!processGroup.groupName.empty()) {
        agentName_ = processGroup.groupName.c_str();
        sanitizeName(agentName_, NAME_CHARACTERS);
    } else {
        agentName_ = "unnamed";
    }
}

Configuration::~Configuration() = default;

const std::vector<TimerMode>& Configuration::getTimerModes() const { return TimerMode::getTable(); }

// Null arguments and keys that the table lacks are ignored without a warning; applyOptions reports
// unknown keys itself.
void Configuration::parseOptionValue(OptionTable& table, const char* key, const char* value) {
    if (key == nullptr || value == nullptr) return;
    std::string lowerKey = toLower(key);
    const OptionEntry* entry = table.find(lowerKey);
    if (entry != nullptr) OptionTable::parseValue(lowerKey, *entry, value, log_);
}

// Ties each option key to the field it writes. Keys must be in lower case, because lookups lower
// the given name first. The first text is the suffix of the environment variable; an empty one
// means that applyOptions asks for no variable. The entries write to fields of this object, so a
// table must not outlive it.
void Configuration::buildOptionTable(OptionTable& t) {
    t.add("-dcom.halvestro.apm.watchdogtimeout", OptionEntry::size("WATCHDOG_TIMEOUT", watchdogTimeout_, 1));
    t.add("-dcom.halvestro.apm.watchdogport", OptionEntry::size("WATCHDOG_PORT", watchdogPort_, 1));
    t.add("agentadditionaldebugoption",
          OptionEntry::text("AGENT_ADDITIONAL_DEBUG_OPTION", agentAdditionalDebugOption_));
    t.add("agentname", OptionEntry::text("AGENTNAME", agentName_));
    // A second key for agentName_. Such pairs, like "loglevel" with "loglevelfile" and "logstdout"
    // with "loglevelcon", write the same field, so when both are given the row that applyOptions
    // reaches last wins.
    t.add("name", OptionEntry::text("", agentName_));
    t.add("tenant", OptionEntry::text("TENANT", tenant_));
    t.add("tenanttoken", OptionEntry::text("TENANTTOKEN", tenantToken_));
    t.add("cainfo", OptionEntry::text("CAINFO", caInfo_));
    t.add("server", OptionEntry::text("CONNECTION_POINT", server_));
    t.add("proxy", OptionEntry::text("PROXY", proxy_));
    t.add("buffersize", OptionEntry::size("BUFFERSIZE", bufferSize_, 1));
    t.add("backupqueuesize", OptionEntry::size("BACKUP_QUEUE_SIZE", backupQueueSize_, 1));
    t.add("asyncmessagequeuesize", OptionEntry::size("ASYNC_MESSAGE_QUEUE_SIZE", asyncMessageQueueSize_, 1));
    t.add("periodictaskintervalms", OptionEntry::size("PERIODICTASKINTERVALMS", periodicTaskIntervalMs_, 1));
    t.add("switchurlintervalms", OptionEntry::size("SWITCHURLINTERVALMS", switchUrlIntervalMs_, 1));
    t.add("limitinitialendpoints", OptionEntry::size("LIMITINITIALENDPOINTS", limitInitialEndpoints_, 1));
    t.add("volatileprocessgroup", OptionEntry::triState("VOLATILEPROCESSGROUP", volatileProcessGroup_));
    t.add("loglevel", OptionEntry::logLevel("", fileLogLevel_));
    t.add("loglevelfile", OptionEntry::logLevel("LOGLEVELFILE", fileLogLevel_));
    t.add("logstdout", OptionEntry::logLevel("", consoleLogLevel_));
    t.add("loglevelcon", OptionEntry::logLevel("LOGLEVELCON", consoleLogLevel_));
    t.add("logstream", OptionEntry::text("LOGSTREAM", logStream_));
    t.add("logfile", OptionEntry::text("LOGFILE", logFile_));
    t.add("logfilesize", OptionEntry::scaled("LOGFILESIZE", logFileSize_, 1));
    t.add("debugflags", OptionEntry::text("DEBUGFLAGS", debugFlagsText_));
    t.add("environmentdetection", OptionEntry::boolean("", environmentDetection_));
    t.add("wait", OptionEntry::scaled("WAIT", wait_, 1000000));
    t.add("hirestimer", OptionEntry::text("HIRESTIMER", hiresTimer_));
    t.add("storage", OptionEntry::text("STORAGE", storage_));
    t.add("environmentname", OptionEntry::text("", environmentName_));
    t.add("enablenetworkdrivemonitoring", OptionEntry::boolean("", enableNetworkDriveMonitoring_));
    t.add("disablewifiadaptermonitoring", OptionEntry::boolean("", disableWifiAdapterMonitoring_));
    t.add("cachedstringminimumlength", OptionEntry::size("CACHEDSTRINGMINIMUMLENGTH", cachedStringMinimumLength_, 1));
    t.add("stringtruncationlimit", OptionEntry::size("STRINGTRUNCATIONLIMIT", stringTruncationLimit_, 1));
    t.add("stringcachesize", OptionEntry::size("STRINGCACHESIZE", stringCacheSize_, 1));
    t.add("brokerbasedstringcachesize",
          OptionEntry::size("BROKERBASEDSTRINGCACHESIZE", brokerBasedStringCacheSize_, 1));
    t.add("uncachedthresholdms", OptionEntry::size("UNCACHEDTHRESHOLDMS", uncachedThresholdMs_, 1));
    t.add("absolutesubpathlimit", OptionEntry::size("ABSOLUTESUBPATHLIMIT", absoluteSubpathLimit_, 1));
    t.add("absolutenodelimit", OptionEntry::size("ABSOLUTENODELIMIT", absoluteNodeLimit_, 1));
    t.add("absoluteattachmentlimit", OptionEntry::size("ABSOLUTEATTACHMENTLIMIT", absoluteAttachmentLimit_, 1));
    t.add("subpathnodecallstacklimit", OptionEntry::size("SUBPATHNODECALLSTACKLIMIT", subpathNodeCallstackLimit_, 1));
    t.add("applicationid", OptionEntry::text("APPLICATIONID", applicationId_));
    t.add("localtovirtualhostname", OptionEntry::text("LOCALTOVIRTUALHOSTNAME", localToVirtualHostname_));
    t.add("ignoredynamicport", OptionEntry::boolean("IGNOREDYNAMICPORT", ignoreDynamicPort_));
    t.add("aggregationignorecount", OptionEntry::size("AGGREGATIONIGNORECOUNT", aggregationIgnoreCount_, 1));
    t.add("treatjdbcnodeexceptionsunique",
          OptionEntry::boolean("TREATJDBCNODEEXCEPTIONSUNIQUE", treatJdbcNodeExceptionsUnique_));
    t.add("enableusemsgstrexceptionaggregation",
          OptionEntry::boolean("ENABLEUSEMSGSTREXCEPTIONAGGREGATION", enableUseMsgStrExceptionAggregation_));
    t.add("enablehostnameresolution", OptionEntry::boolean("ENABLEHOSTNAMERESOLUTION", enableHostnameResolution_));
    t.add("hostnameresolutionmaximumage",
          OptionEntry::size("HOSTNAMERESOLUTIONMAXIMUMAGE", hostnameResolutionMaximumAge_, 1));
    t.add("hostnameresolutionrefreshperiod",
          OptionEntry::size("HOSTNAMERESOLUTIONREFRESHPERIOD", hostnameResolutionRefreshPeriod_, 1));
    t.add("shutdowndelayms", OptionEntry::size("SHUTDOWNDELAYMS", shutdownDelayMs_, 1));
    t.add("overridehostname", OptionEntry::text("", overrideHostname_));
}

// Reads "key=value,key=value" with blanks around keys and values dropped. A faulty item is warned
// about and skipped while the others still apply; null text counts as empty. The priority matters
// only for debug flags, to which applyOptions passes it on.
bool Configuration::parseOptionString(const char* text, int32_t priority) {
    OptionTable table;
    buildOptionTable(table);
    OptionProperties properties;
    const std::vector<std::string> items = split(text != nullptr ? text : "", ',', true);
    for (std::size_t index = 0; index < items.size(); ++index) {
        const std::string& item = items[index];
        if (item.empty()) continue;
        // Positions start at 1 and count empty items too: in "a=1,,b" the item "b" is item 3.
        const std::string place = "item " + std::to_string(index + 1);
        std::vector<std::string> pieces = split(item, '=', true);
        if (pieces.size() > 2) {
            KESTROVA_LOGF(log_, util::Log::LOG_WARNING, "too many arguments for option %s - using first only",
                          describeItem(table, item, place).c_str());
        }
        if (pieces[0].empty()) {
            KESTROVA_LOGF(log_, util::Log::LOG_WARNING, "empty key for option %s - ignoring",
                          describeItem(table, item, place).c_str());
            continue;
        }
        if (pieces.size() == 1) {
            KESTROVA_LOGF(log_, util::Log::LOG_WARNING, "missing argument for option %s - ignoring",
                          describeItem(table, item, place).c_str());
            continue;
        }
        if (pieces[1].empty()) {
            KESTROVA_LOGF(log_, util::Log::LOG_WARNING, "empty argument for option %s - ignoring",
                          describeItem(table, item, place).c_str());
            continue;
        }
        properties[pieces[0]] = pieces[1];
        // Kept under the lower-case key, as applyOptions looks it up, so a later warning can tell
        // where the item stood without showing its text.
        itemPlaces_[toLower(pieces[0])] = describePlace(item, place);
    }
    const bool applied = applyOptions(properties, false, priority);
    // itemPlaces_ describes this call's items only. It has to stay filled while applyOptions runs
    // and be emptied afterwards, or a later call would report places from this text.
    itemPlaces_.clear();
    return applied;
}

// Each argument is one "key=value" option, and null entries are skipped. Unlike parseOptionString
// it trims nothing, and a caller can let the environment win over the arguments.
bool Configuration::setFromArguments(int count, const char* const* arguments, bool environmentFirst) {
    OptionTable table;
    buildOptionTable(table);
    OptionProperties properties;
    for (int i = 0; i < count; ++i) {
        if (arguments == nullptr || arguments[i] == nullptr) continue;
        std::string argument(arguments[i]);
        const std::string place = "argument " + std::to_string(i + 1);
        size_t equals = argument.find('=');
        if (equals == std::string::npos) {
            KESTROVA_LOGF(log_, util::Log::LOG_WARNING, "missing argument for option %s",
                          describeItem(table, argument, place).c_str());
            continue;
        }
        properties[argument.substr(0, equals)] = argument.substr(equals + 1);
        itemPlaces_[toLower(argument.substr(0, equals))] = describePlace(argument, place);
    }
    const bool applied = applyOptions(properties, environmentFirst, 20);
    itemPlaces_.clear();
    return applied;
}

// Every source of options ends here. First the pairs are sorted into debug flags, free options and
// table options, then each table row gets its value, and last the fields are checked as a whole.
// Each call reads the environment anew, so a variable can also replace what an earlier call set
// when this call's options do not name that key. Bad values are logged and skipped; the result is
// always true.
bool Configuration::applyOptions(const OptionProperties& properties, bool environmentFirst, int32_t priority) {
    std::map<std::string, std::string> values;
    for (const auto& pair : properties) {
        const std::string& key = pair.first;
        // Tested first because "debugflags" also starts with "debug" and would otherwise be set as
        // a flag of that name.
        if (key == DEBUG_FLAGS_KEY) {
            values[key] = pair.second;
        } else if (startsWith(key, "debug")) {
            // Anything but "true", in any case, turns the flag off.
            debugFlags_->setFlag(key, equalsIgnoreCase(pair.second, "true"), nullptr, false, priority);
            optionSet_.set(key, pair.second);
        } else if (startsWith(key, "option")) {
            optionSet_.set(key, pair.second);
        } else {
            values[toLower(key)] = pair.second;
        }
    }

    OptionTable table;
    buildOptionTable(table);
    for (const auto& row : table.getEntries()) {
        const std::string& key = row.first;
        auto given = values.find(key);
        std::string optionValue = given != values.end() ? given->second : std::string();
        // Rows without a suffix, such as "loglevel", can be set by an option only.
        std::string environmentValue =
            row.second.envSuffix.empty() ? std::string() : util::environment::getPrefixedValue(row.second.envSuffix);
        // The option wins by default and the variable fills in when no option is given;
        // environmentFirst turns that round. With option "a" and variable "b" the choice is "a",
        // or "b" with environmentFirst. When both are empty the field keeps its value.
        const std::string* chosen = &environmentValue;
        if (environmentFirst && !environmentValue.empty()) {
            chosen = &environmentValue;
        } else if (!optionValue.empty()) {
            chosen = &optionValue;
        }
        // The token's own value is a secret, so the test for a glued secret item is left out for
        // it.
        if (!chosen->empty() && key != "tenanttoken" && holdsSecretItem(withoutUrlSecrets(key, *chosen))) {
            // A mistyped item glued to this one ("tenant=T tenanttoken:S"): using
            // the value would send or show what follows as this option.
            const auto place = itemPlaces_.find(key);
            const std::string shown =
                chosen == &optionValue && place != itemPlaces_.end() ? place->second : describePlace(*chosen, "value");
            KESTROVA_LOGF(log_, util::Log::LOG_WARNING, "value of option '%s' holds a second item - ignoring %s",
                          key.c_str(), shown.c_str());
        } else if (!chosen->empty()) {
            parseOptionValue(table, key.c_str(), chosen->c_str());
        }
        // What is left in values after the loop matched no row and is reported as unknown below.
        values.erase(key);
    }
    for (const auto& unknown : values) {
        // Unknown, so its text may be anything the user typed: only its place.
        const auto place = itemPlaces_.find(unknown.first);
        const std::string shown = place != itemPlaces_.end() ? place->second : describePlace(unknown.first, "a key");
        KESTROVA_LOGF(log_, util::Log::LOG_FINE, "unknown option: %s - ignoring", shown.c_str());
    }

    // Checked after the loop, so it covers a size from an option as well as one from the
    // environment. 65535 falls back to the default, 65536 stays.
    if (logFileSize_ < 65536) {
        KESTROVA_LOGF(log_, util::Log::LOG_WARNING, "logfilesize cannot be smaller than 64KiB - using default '%i'",
                      static_cast<int>(DEFAULT_LOG_FILE_SIZE));
        logFileSize_ = DEFAULT_LOG_FILE_SIZE;
    }
    // Needs the final tenantToken_, server_ and proxy_, so it follows the table loop. It also has
    // to come before checkClassicProductSettings, which may empty the token: a rejected token is
    // still registered.
    registerSecrets(properties);
    // Comes before the snapshot, so that flags from the "debugflags" text are part of the startup
    // flags.
    applyDebugFlagsText();
    debugFlags_->snapshotStartupFlags();
    selectTimerMode();
    checkNames();
    // Only "stderr" and "stdout" in exactly this spelling are kept; any other name is emptied. An
    // empty name means none was chosen and gives no warning.
    if (!logStream_.isEmpty() && !logStream_.equals("stderr") && !logStream_.equals("stdout")) {
        KESTROVA_LOGF(log_, util::Log::LOG_WARNING, "invalid log stream '%s' - defaulting",
                      displayText(logStream_.toStdString()).c_str());
        logStream_ = "";
    }
    checkClassicProductSettings();
    return true;
}

// Reads debugFlagsText_ as "name=value,name=value". Names starting with "debug" set a flag and are
// also kept in debugFlagOptionSet_; names starting with "option" are only kept there; others are
// logged and passed over.
void Configuration::applyDebugFlagsText() {
    std::string text = debugFlagsText_.toStdString();
    // strtok_r writes nulls into its input, so it gets a copy with a terminating null of its own.
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    char* state = nullptr;
    // The separators alternate, '=' after a name and ',' after a value: "debugA=true,debugB=false"
    // gives "debugA", "true", "debugB", "false". Blanks are not trimmed and become part of the
    // name or value.
    for (char* name = strtok_r(buffer.data(), "=", &state); name != nullptr; name = strtok_r(nullptr, "=", &state)) {
        char* value = strtok_r(nullptr, ",", &state);
        // The text ended after a name, as in "debugA" or "debugA=", so there is nothing more to
        // read.
        if (value == nullptr) {
            KESTROVA_LOGF(log_, util::Log::LOG_WARNING, "missing or invalid debug flag: %s=<true|false(default)>",
                          displayText(name).c_str());
            break;
        }
        std::string flag(name);
        if (startsWith(flag, "debug")) {
            debugFlags_->setFlag(flag, equalsIgnoreCase(value, "true"), nullptr, true, 10);
            debugFlagOptionSet_.set(flag, value);
        } else if (startsWith(flag, "option")) {
            debugFlagOptionSet_.set(flag, value);
        } else {
            KESTROVA_LOGF(log_, util::Log::LOG_INFO, "invalid debug flag: '%s'", displayText(name).c_str());
        }
    }
}

void Configuration::selectTimerMode() {
    // Without a "hirestimer" value the mode bits and the counter keep their defaults, and no
    // warning is given.
    if (hiresTimer_.isEmpty()) return;
    const std::vector<TimerMode>& modes = getTimerModes();
    if (!TimerMode::select(modes, hiresTimer_.toStdString(), timerModeBits_, pmcCounter_)) {
        KESTROVA_LOGF(log_, util::Log::LOG_WARNING, "invalid timer '%s': hirestimer=<%s>",
                      displayText(hiresTimer_.toStdString()).c_str(), TimerMode::describe(modes).c_str());
    }
}

void Configuration::checkNames() {
    // The agent name goes first, before the brackets are added: '[' and ']' are not in
    // NAME_CHARACTERS and would turn into '_'. "shop" with environment "prod" gives "shop[prod]".
    sanitizeName(agentName_, NAME_CHARACTERS);
    if (!environmentName_.isEmpty()) {
        sanitizeName(environmentName_, ENVIRONMENT_NAME_CHARACTERS);
        std::string extended = agentName_.toStdString() + "[" + environmentName_.toStdString() + "]";
        agentName_ = extended.c_str();
    }
}

void Configuration::checkClassicProductSettings() {
    // Only the Ordwin mode restricts these settings: there the tenant must be "1" and the token
    // empty, and other values are put back with a warning.
    if (!isOrdwinModeFlagSet()) return;
    if (!tenant_.equals("1")) {
        KESTROVA_LOGF(log_, util::Log::LOG_WARNING, "invalid tenant '%s' - defaulting",
                      displayText(tenant_.toStdString()).c_str());
        tenant_ = "1";
    }
    if (!tenantToken_.isEmpty()) {
        KESTROVA_LOGF(log_, util::Log::LOG_WARNING, "invalid tenanttoken '%s' - defaulting",
                      maskSecret(tenantToken_.toStdString()).c_str());
        tenantToken_ = "";
    }
}

// Called from the constructor only. Failing to read the file or to find a server in it must not
// stop construction, so exceptions end here.
void Configuration::applyDirectiveFile() {
    try {
        util::AprPool pool;
        const std::string path = getConfigDirectory(pool.get()).toStdString() + "/" + DIRECTIVE_FILE_NAME;
        config::DirectiveFile file;
        file.parse(path, log_);
        // -1 stands for no console level from the caller, so without a "consoleloglevel" directive
        // the console follows the file level.
        applyDirectives(file.getRoot(), -1);
        KESTROVA_LOGF(log_, util::Log::LOG_INFO, "Applied configuration from file as default: %s", path.c_str());
    } catch (const std::exception&) {
        // No file (the usual case) or no server in it: the defaults stay.
    }
}

// Applies the direct children of root as options and then the directives that need their own
// handling. Throws when neither root nor its parent names a server; the options applied up to then
// stay set. A null root changes nothing.
void Configuration::applyDirectives(const config::Directive* root, int32_t consoleLevel) {
    if (root == nullptr) return;
    OptionProperties properties;
    for (const config::Directive* child = root->getFirstChild(); child != nullptr; child = child->getNextSibling()) {
        // When a key stands twice among the children, the later one wins.
        properties[child->getKey().toStdString()] = child->getValue().toStdString();
    }
    // Runs first because the steps below use its results, such as the agent name in the log file
    // path and the levels that serve as defaults.
    applyOptions(properties, false, 20);

    const config::Directive* server = root->find("server");
    // A block without a server of its own takes the one of the block around it, one level up.
    if (server == nullptr && root->getParent() != nullptr) server = root->getParent()->find("server");
    if (server != nullptr && holdsSecretItem(withoutUrlSecrets("server", server->getValue().toStdString()))) {
        KESTROVA_LOGF(log_, util::Log::LOG_WARNING, "value of option '%s' holds a second item - ignoring %s", "server",
                      describePlace(server->getValue().toStdString(), "value").c_str());
        // Treated like an absent server, so the check below throws instead of using a value with a
        // second item in it.
        server = nullptr;
    }
    if (server == nullptr || server->getValue().isEmpty()) {
        KESTROVA_THROW_CONFIG(formatText("No server directive for configuration '%s'", agentName_.c_str()));
    }
    // Replaces what applyOptions stored, so the directive also wins over a server from the
    // environment.
    server_ = server->getValue();
    // applyOptions held everything else; the server may be the parent's.
    std::vector<std::string> values;
    // Read from server_ again because a server from the parent was not among the properties that
    // applyOptions saw.
    for (const std::string& url : splitUrlList(server_.toStdString())) collectUrlSecrets(url, true, values);
    util::secrets::add(values);

    if (const config::Directive* directive = root->find("debugbootstrap")) {
        static_cast<void>(debugFlags_->setFlag("debugBootstrapNative",
                                               parseSwitch(directive->getValue(), debugFlags_->isDebugBootstrap()),
                                               nullptr, false, -1));
    }
    if (const config::Directive* directive = root->find("nobootstrap")) {
        noBootstrap_ = parseSwitch(directive->getValue(), noBootstrap_);
    }
    // Read again with parseLevel, where an unreadable value keeps the level that is already set.
    if (const config::Directive* directive = root->find("loglevel")) {
        fileLogLevel_ = parseLevel(directive->getValue(), fileLogLevel_);
    }
    if (const config::Directive* directive = root->find("logfilepath")) {
        // With "/var/log" and agent "shop" this is "/var/log/vemoragent_shop.log" before
        // normalizing. The name has passed sanitizeName, so it holds no '/'.
        logFile_ = util::String(util::Path::normalize(directive->getValue().toStdString() + "/vemoragent_" +
                                                      agentName_.toStdString() + ".log"));
    }
    if (const config::Directive* directive = root->find("consoleloglevel")) {
        consoleLogLevel_ = parseLevel(directive->getValue(), consoleLogLevel_);
    } else {
        // Has to follow the "loglevel" step, since the file level it falls back on may have
        // changed there.
        consoleLogLevel_ = consoleLevel != -1 ? consoleLevel : fileLogLevel_;
    }
    if (const config::Directive* directive = root->find("processAgentHooking")) {
        processAgentHooking_ = parseHooking(directive->getValue(), processAgentHooking_);
    }
    if (const config::Directive* directive = root->find("customMonitoredApp")) {
        customMonitoredApp_ = directive->getValue();
    }
}

std::vector<std::string> Configuration::getServerUrls() const {
    std::vector<std::string> urls;
    for (std::string piece : splitUrlList(server_.toStdString())) {
        if (!endsWith(piece, "/communication")) {
            // empty() comes first because back() must not be called on an empty string.
            if (piece.empty() || piece.back() != '/') piece += '/';
            piece += "communication";
        }
        urls.push_back(piece);
    }
    return urls;
}

// Works on single bytes and keeps the length, so a character of two bytes in UTF-8 becomes "__".
void Configuration::sanitizeName(util::String& text, const char* allowed) {
    std::string value = text.toStdString();
    for (char& c : value) {
        bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        // strchr also finds the terminating null of allowed, so a null byte in the name would
        // count as allowed without its own test.
        if (!alphanumeric && (c == '\0' || std::strchr(allowed, c) == nullptr)) c = '_';
    }
    // Names become parts of file and directory names: never a parent step.
    for (std::size_t i = 0; i + 1 < value.size(); ++i) {
        // Both dots change at once: "a..b" becomes "a__b" and "..." becomes "__.", so no two dots
        // are left side by side. A single dot stays.
        if (value[i] == '.' && value[i + 1] == '.') value[i] = value[i + 1] = '_';
    }
    text = util::String(value);
}

std::string Configuration::formatText(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::string text = util::formatStringV(format, arguments);
    va_end(arguments);
    return text;
}

std::string Configuration::normalizeOptionKey(const std::string& name) {
    std::string display = name;
    // Only the first "Sampling", in exactly this case, is replaced: "debugSamplingX" becomes
    // "debug.TC.X".
    size_t found = display.find("Sampling");
    if (found != std::string::npos) display.replace(found, 8, ".TC.");
    return display;
}

// The mask has a fixed length, so it does not tell how long the secret is; empty text stays empty
// and shows that no value is set.
std::string Configuration::maskSecret(const std::string& text) { return text.empty() ? text : "****"; }

namespace {

bool isSchemeCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '.' ||
           c == '-';
}

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether a URL that names its scheme starts at `at`: a letter, then scheme
// characters up to "://" (what findUrlStart finds when it starts there).
bool startsUrl(const std::string& text, std::size_t at) {
    // The length test also covers a ';' at the very end of a list, where at equals the size.
    if (at >= text.size() || !isLetter(text[at])) return false;
    std::size_t end = at + 1;
    while (end < text.size() && isSchemeCharacter(text[end])) ++end;
    return text.compare(end, 3, "://") == 0;
}

}  // namespace

// The suffix test takes in "http_proxy", "HTTPS_PROXY" and any other name that ends in "proxy",
// whatever its case.
bool Configuration::isUrlVariable(const std::string& name) {
    const std::string lower = toLower(name);
    return endsWith(lower, "proxy") || lower == "qv_connection_point" || lower == "vemor_connection_point";
}

std::size_t Configuration::findUrlStart(const std::string& text, std::size_t from) {
    for (std::size_t mark = text.find("://", from); mark != std::string::npos; mark = text.find("://", mark + 1)) {
        std::size_t begin = mark;
        while (begin > from && isSchemeCharacter(text[begin - 1])) --begin;
        while (begin < mark && !isLetter(text[begin])) ++begin;
        if (begin < mark) return begin;
    }
    return std::string::npos;
}

Configuration::UserInfo Configuration::userInfoOf(const std::string& text, std::size_t begin, std::size_t bound) {
    UserInfo info{begin, std::string::npos, std::string::npos};
    const std::size_t scheme = findUrlStart(text, begin);
    if (scheme != std::string::npos && scheme < bound) info.start = text.find("://", scheme) + 3;
    // Back from bound to start only: a list of many URLs is read once.
    for (std::size_t i = bound; i > info.start; --i) {
        if (text[i - 1] == '@') {
            info.at = i - 1;
            break;
        }
    }
    if (info.at != std::string::npos) {
        const std::size_t colon = text.find(':', info.start);
        // Kept only when it stands before the '@', so a port's ':' is not taken for a password's.
        // A set colon therefore implies a set at, on which collectPassphrase relies.
        if (colon < info.at) info.colon = colon;
    }
    return info;
}

std::vector<std::string> Configuration::splitUrlList(const std::string& text) {
    std::vector<std::string> urls;
    std::size_t begin = 0;
    for (;;) {
        // The next URL of the list that names its scheme bounds this stretch:
        // each ';' is looked at once, and the scheme read after it stops at
        // the next ';' (no scheme character), so the list is read in one pass.
        std::size_t bound = text.find(';', begin);
        while (bound != std::string::npos && !startsUrl(text, bound + 1)) bound = text.find(';', bound + 1);
        if (bound == std::string::npos) bound = text.size();
        // A password may hold ';': the first URL of the stretch ends at the
        // first ';' after the stretch's last '@', the others at each ';'.
        std::size_t from = bound;
        while (from > begin && text[from - 1] != '@') --from;
        // Stands on the last '@' of the stretch, or on its begin when there is none.
        from = from > begin ? from - 1 : begin;
        for (;;) {
            std::size_t end = text.find(';', from);
            if (end == std::string::npos || end > bound) end = bound;
            urls.push_back(text.substr(begin, end - begin));
            if (end >= text.size()) return urls;
            begin = end + 1;
            if (end == bound) break;
            // The '@' lies behind now, so the other pieces of this stretch end at their next ';':
            // "u:p;q@h1;h2" gives "u:p;q@h1" and "h2".
            from = begin;
        }
    }
}

std::string Configuration::maskUrlUserInfo(const std::string& url) {
    std::string masked;
    for (const std::string& piece : splitUrlList(url)) {
        const UserInfo info = userInfoOf(piece, 0, piece.size());
        const size_t start = info.start;
        // A password may hold '/', '?', '#', ';', ']' or '@': the user
        // information ends at the last '@', wherever it stands, so a
        // malformed URL stays masked. Where a secret-named path step or
        // parameter stands before it ("/tenanttoken=S1@S2", "?token=S1@S2"),
        // the '@' may be its value's: the rest is hidden too.
        const size_t at = info.at;
        if (at != std::string::npos) {
            // A masked text that differs from the plain one tells that a secret name stands before
            // the '@'.
            const std::string before = piece.substr(start, at - start);
            masked += piece.substr(0, start) + "****@";
            masked += maskNamedSecrets(before) != before ? std::string(HIDDEN_SECRET) : piece.substr(at + 1);
        } else {
            size_t authorityEnd = piece.find_first_of("/?#", start);
            if (authorityEnd == std::string::npos) authorityEnd = piece.size();
            const std::string authority = piece.substr(start, authorityEnd - start);
            masked += start != 0 && hasNonNumericPort(authority)
                          ? piece.substr(0, start) + "****" + piece.substr(authorityEnd)
                          : piece;
        }
        masked += ';';
    }
    // Drops the ';' added after the last piece; there is at least one piece, so masked is not
    // empty here.
    masked.pop_back();
    // Secrets of paths and queries ("/tenanttoken=S", "?token=S") where they stand.
    return maskNamedSecrets(masked);
}

std::string Configuration::maskUrlPieces(const std::string& text, const std::string& url) {
    static const char* const WORD_ENDS = " \t\r\n'\"`():,;[]<>";
    const UserInfo info = userInfoOf(url, 0, url.size());
    const std::size_t start = info.start, at = info.at;
    if (at == std::string::npos) return text;
    const std::string userInfo = url.substr(start, at - start);
    // The blank keeps the end of the scheme part and the '@' apart, so no word is found across the
    // cut.
    const std::string rest = url.substr(0, start) + " " + url.substr(at);
    // The URL quoted whole shows as the dumps show it.
    const std::string shown = maskUrlUserInfo(url);
    std::string quoted = text;
    // The search goes on behind the inserted text, so a masked form that contains the URL again
    // cannot make the loop endless. This step comes before the split into words, which would cut
    // the URL apart.
    for (std::size_t found = quoted.find(url); found != std::string::npos;
         found = quoted.find(url, found + shown.size())) {
        quoted.replace(found, url.size(), shown);
    }
    std::string masked;
    for (std::size_t begin = 0; begin < quoted.size();) {
        std::size_t end = quoted.find_first_of(WORD_ENDS, begin);
        if (end == std::string::npos) end = quoted.size();
        const std::string word = quoted.substr(begin, end - begin);
        const bool inUserInfo =
            word.size() >= 3 && userInfo.find(word) != std::string::npos && rest.find(word) == std::string::npos;
        masked += inUserInfo ? std::string(HIDDEN_SECRET) : word;
        // The separator goes back in, so text that holds no hidden word comes out unchanged. Two
        // separators in a row give an empty word, which is too short to be hidden.
        if (end < quoted.size()) masked += quoted[end];
        begin = end + 1;
    }
    return masked;
}

void Configuration::collectUrlSecrets(const std::string& url, bool connected, std::vector<std::string>& values) {
    const UserInfo info = userInfoOf(url, 0, url.size());
    const std::size_t start = info.start, at = info.at;
    if (at != std::string::npos) {
        // The password; for a URL the agent connects to also the user where
        // no password stands (a token may stand as the user) and the URL
        // whole, as a library's error text quotes it. Never pieces of them,
        // which may be words.
        if (info.colon != std::string::npos) values.push_back(url.substr(info.colon + 1, at - info.colon - 1));
        if (connected) {
            if (info.colon == std::string::npos) values.push_back(url.substr(start, at - start));
            values.push_back(url.substr(start));
            values.push_back(url);
        }
    }
    // Secret-named parameters and path steps ("?access_token=S", "/tenanttoken=S"),
    // read after the user information and, where the '@' may stand in a value,
    // from the authority on.
    static_cast<void>(maskNamedSecrets(url.substr(start), &values));
    if (at != std::string::npos) static_cast<void>(maskNamedSecrets(url.substr(at + 1), &values));
    // Walks the parameters from one separator to the next. In "?a=1&token=S" the first has the
    // name "a" and the second "token"; a value is added when isSecretName accepts its name. A
    // parameter without '=' has equals at its end and is passed over.
    std::size_t query = url.find_first_of("?#", start);
    while (query != std::string::npos && query < url.size()) {
        std::size_t end = url.find_first_of("&#;", query + 1);
        if (end == std::string::npos) end = url.size();
        // Within the parameter only: a search to the end for each would read the URL once per parameter.
        const std::size_t equals =
            static_cast<std::size_t>(std::find(url.begin() + query + 1, url.begin() + end, '=') - url.begin());
        if (equals < end && isSecretName(url.substr(query + 1, equals - query - 1))) {
            values.push_back(url.substr(equals + 1, end - equals - 1));
        }
        // The separator that ends one parameter starts the next. At the end of the URL this equals
        // its size, which stops the loop.
        query = end;
    }
}

namespace {

// The password of a variable's value that is one URL whose password holds
// blanks (a passphrase: "postgres://u:w1 w2 w3@h/db"), which a text's pieces
// cut: its user holds none of them, nor does what follows its last '@'.
void collectPassphrase(const std::string& value, std::vector<std::string>& values) {
    static const char* const BLANKS = " \t\r\n\v\f";
    // The value must begin with the URL; text in front of it means it is not one URL alone.
    if (Configuration::findUrlStart(value, 0) != 0) return;
    const Configuration::UserInfo info = Configuration::userInfoOf(value, 0, value.size());
    // A missing colon also covers a missing '@', so info.at is a real position in the search that
    // follows.
    if (info.colon == std::string::npos || value.find_first_of(BLANKS, info.at) != std::string::npos) return;
    if (value.find_first_of(std::string(BLANKS) + "/?#", info.start) < info.colon) return;
    // Without a blank before the '@' the result is npos or lies behind it, and the password needs
    // no special treatment here.
    if (value.find_first_of(BLANKS, info.colon) > info.at) return;
    values.push_back(value.substr(info.colon + 1, info.at - info.colon - 1));
}

}  // namespace

// Every value is collected first: the registry publishes one table for them.
void Configuration::registerSecrets(const OptionProperties& properties) {
    std::vector<std::string> values{tenantToken_.toStdString()};
    for (const std::string& url : splitUrlList(server_.toStdString())) collectUrlSecrets(url, true, values);
    for (const std::string& url : splitUrlList(proxy_.toStdString())) collectUrlSecrets(url, true, values);
    for (const auto& pair : properties) {
        if (isSecretValue(pair.first, pair.second)) values.push_back(pair.second);
        // Joined to "name=value" so that the name in front of the value is seen too; values are
        // appended and the masked text is dropped.
        static_cast<void>(maskNamedSecrets(pair.first + "=" + pair.second, &values));
    }
    for (const std::string& entry : util::environment::get_strings()) {
        const std::size_t equals = entry.find('=');
        if (equals == std::string::npos) continue;
        const std::string name = entry.substr(0, equals);
        const std::string value = entry.substr(equals + 1);
        // Judged by name and value together; the steps below look inside values whose variable
        // name tells nothing.
        if (isSecretValue(name, value)) values.push_back(value);
        // The passwords of URLs in any variable, secrets after names in its value.
        static_cast<void>(maskNamedSecrets(entry, &values));
        collectPassphrase(value, values);
        // Proxies and servers the environment names, whether or not an option
        // wins over them (libcurl reads http_proxy and the like itself), also
        // where no scheme stands.
        if (isUrlVariable(name)) {
            for (const std::string& url : splitUrlList(value)) collectUrlSecrets(url, true, values);
        }
    }
    collectProcessCommandLineSecrets(values);
    util::secrets::add(values);
}

void Configuration::dump() {
    // Leaves before any text is masked or formatted when there is no log or the level is off.
    if (log_ == nullptr || !log_->isEnabled(util::Log::LOG_INFO)) return;
    const int level = util::Log::LOG_INFO;
    const size_t width = 30;
    log_->logAligned(level, width, "Agent name", "%s", agentName_.c_str());
    // The user information is masked first, while the URL is still whole and its '@' can be found;
    // maskSecretText then goes over the result.
    log_->logAligned(level, width, "Server/Collector", "%s",
                     maskSecretText(maskUrlUserInfo(server_.toStdString())).c_str());
    log_->logAligned(level, width, "Proxy", "%s", maskSecretText(maskUrlUserInfo(proxy_.toStdString())).c_str());
    log_->logAligned(level, width, "Dispatcher buffersize", "%lu", static_cast<unsigned long>(bufferSize_));
    log_->logAligned(level, width, "Backup queue size", "%lu", static_cast<unsigned long>(backupQueueSize_));
    log_->logAligned(level, width, "Async message queue size", "%lu",
                     static_cast<unsigned long>(asyncMessageQueueSize_));
    log_->logAligned(level, width, "Dispatcher taskinterval", "%s",
                     util::formatDuration(static_cast<int64_t>(periodicTaskIntervalMs_)).c_str());
    log_->logAligned(level, width, "Switching URLs every", "%s",
                     util::formatDuration(static_cast<int64_t>(switchUrlIntervalMs_)).c_str());
    log_->logAligned(level, width, "Cached string length Min", "%lu",
                     static_cast<unsigned long>(cachedStringMinimumLength_));
    // Padded so that "Max" lines up under "Min" of the line before, whose label it continues.
    log_->logAligned(level, width, "                     Max", "%lu",
                     static_cast<unsigned long>(stringTruncationLimit_));
}

}  // namespace agent
