// The Java detector: groups a Java process by what it runs (an application
// server's domain, cell, cluster or base directory, a Spark role, a search or
// database cluster, a jar, module or main class).
#include <strings.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "processgroupid/Detectors.h"
#include "processgroupid/JavaDetection.h"
#include "processgroupid/PgiUtil.h"
#include "processgroupid/ProcessGroupId.h"
#include "processgroupid/ProcessGroupIdLog.h"

namespace processgroupid {

namespace {

// ------------------------------------------------------------ helpers

const char* jvmArg(const JavaCommandLine* c, const char* prefix) {
    // Callers rely on getting the text behind the prefix: "-Dcatalina.base=/srv/shop" asked for
    // with "-Dcatalina.base=" yields "/srv/shop". A nullptr means that no JVM argument has the
    // prefix.
    return pgiutil_findArgWithPrefix(c->jvmArgs, prefix);
}
const char* appArgAfter(const JavaCommandLine* c, const char* option) { return pgiutil_lookupPair(c->appArgs, option); }
// The null test matters because a jar or module start has no main class. The name must match in
// full, package included.
bool isMainClass(const JavaCommandLine* c, const char* name) {
    return c->mainClass != nullptr && std::strcmp(c->mainClass, name) == 0;
}
ProcessGroupIdResult* resultOf(ProcessGroupIdContext* context) { return context->result; }
const ProcessGroupIdSettings* settingsOf(const ProcessGroupIdContext* context) { return context->settings; }

// A relative path joined to the working directory, cleaned lexically.
void normaliseJoined(const ProcessGroupIdContext* context, const char* path, char* output, size_t size) {
    // The path is anchored at the working directory before it is cleaned, so that leading ".."
    // parts have something to cancel: "../shop" started in "/opt/app" becomes "/opt/shop".
    char joined[PGIUTIL_PATH_SIZE];
    pgiutil_joinPath(path, context->input->workDir, joined, sizeof joined);
    pgiutil_resolveOrCleanPath("/", nullptr, joined, output, size, false);
}

// "surefirebooter" digits ".jar": the part that changes with every run.
bool isSurefireBooterName(const char* name) {
    // 14 is the length of "surefirebooter"; the same number is the offset at which the digits
    // start below.
    if (std::strncmp(name, "surefirebooter", 14) != 0) return false;
    const char* p = name + 14;
    while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
    // Whatever follows the digits must be exactly ".jar". "surefirebooter123.jar" and
    // "surefirebooter.jar" (no digits at all) both pass, "surefirebooter12-a.jar" does not.
    return std::strcmp(p, ".jar") == 0;
}

// ------------------------------------------------------------- Spark

const struct {
    // The position of a row is its role number in the switch of detectSpark: 0 master, 1 submit, 2
    // worker, 3 executor, 4 launcher. Inserting or reordering rows without adapting the case
    // labels would read the master address from the wrong arguments.
    const char* mainClass;
    // Appended to the node name, so that the roles of one Spark cluster can be told apart inside
    // their common group.
    const char* nodeName;
} SPARK_ROLES[] = {
    {"org.apache.spark.deploy.master.Master", "Master"},
    {"org.apache.spark.deploy.SparkSubmit", "SparkSubmit"},
    {"org.apache.spark.deploy.worker.Worker", "Worker"},
    {"org.apache.spark.executor.CoarseGrainedExecutorBackend", "CoarseGrainedExecutorBackend"},
    {"org.apache.spark.launcher.Main", "Launcher"},
};

}  // namespace

// Used where no server-specific property list applies: plain jar and module starts, unrecognised
// main classes, and Cassandra when its cluster name is not wanted. The context's property lookup
// has to be installed before this is called.
void processgroupid_addJavaCustomEntries(ProcessGroupIdContext* context) {
    processgroupid_addCustomEntries(context, settingsOf(context)->javaGroupIdProperties,
                                    settingsOf(context)->javaNodeIdProperties);
}

// The host of a URL: after "://" and a user part, up to the port; the text
// inside the brackets of an IPv6 literal. false when there is no host.
bool processgroupid_hostOfUrl(const char* url, char* output, size_t size) {
    // Cleared first so that the early failure returns leave an empty string; detectSpark ignores
    // the return value and tests the text instead.
    output[0] = '\0';
    // A NULL url is accepted because callers pass the result of an option lookup straight in.
    // Values without a scheme, such as "yarn" or "local[2]", end here as well.
    const char* p = url != nullptr ? std::strstr(url, "://") : nullptr;
    if (p == nullptr) return false;
    p += 3;
    const char* pathStart = p + std::strcspn(p, "/");
    const char* at = std::strchr(p, '@');
    if (at != nullptr && at < pathStart) p = at + 1;
    const char* end;
    if (*p == '[') {
        ++p;
        end = std::strchr(p, ']');
        if (end == nullptr) return false;
    } else {
        end = p + std::strcspn(p, ":/");
    }
    size_t length = static_cast<size_t>(end - p);
    // A longer host is cut silently. 127 characters plus the terminator fill the 128-byte buffer
    // of detectSpark exactly; the next line cuts further for smaller buffers.
    if (length > 127) length = 127;
    if (length + 1 > size) length = size - 1;
    std::memcpy(output, p, length);
    output[length] = '\0';
    return length > 0;
}

namespace {

// Groups Spark processes by the address of their master or driver and puts the main class into the
// node identity, so a master and its workers share a group when they name the same address.
// Returns false before touching the context if the main class is not a Spark role; the caller then
// goes on with the general detection.
bool detectSpark(ProcessGroupIdContext* context, const JavaCommandLine* c) {
    const char* nodeName = nullptr;
    size_t role = 0;
    // Runs through the whole table without a break; the class names are distinct, so at most one
    // row matches.
    for (size_t i = 0; i < sizeof SPARK_ROLES / sizeof SPARK_ROLES[0]; ++i) {
        if (isMainClass(c, SPARK_ROLES[i].mainClass)) {
            nodeName = SPARK_ROLES[i].nodeName;
            role = i;
        }
    }
    if (nodeName == nullptr) return false;
    // A URL without a host leaves address empty, which the warning below reports.
    char address[128] = "";
    switch (role) {
        case 0:
            for (const char* option : {"--host", "-h", "--ip", "-i"}) {
                const char* value = appArgAfter(c, option);
                if (value != nullptr) {
                    pgiutil_copyString(address, value, sizeof address);
                    break;
                }
            }
            break;
        // Submit and launcher both name the cluster as a URL behind "--master". A value without
        // "://" leaves the address empty and leads to the placeholder item below.
        case 1:
        case 4:
            static_cast<void>(processgroupid_hostOfUrl(appArgAfter(c, "--master"), address, sizeof address));
            break;
        case 2:
            for (size_t i = 0; i < c->appArgCount; ++i) {
                if (std::strncmp(c->appArgs[i], "spark://", 8) == 0) {
                    static_cast<void>(processgroupid_hostOfUrl(c->appArgs[i], address, sizeof address));
                    break;
                }
            }
            break;
        default:
            static_cast<void>(processgroupid_hostOfUrl(appArgAfter(c, "--driver-url"), address, sizeof address));
            break;
    }
    processgroupid_appendNodeName(context, false, nodeName);
    processgroupid_appendGroupName(context, false, "Apache Spark");
    // Without an address the group still gets a fixed item, so Spark processes whose master is
    // unknown carry the same group value here. The group name then stays without an address.
    if (address[0] == '\0') {
        processgroupid_log(PGI_LOG_WARNING, "Could not get IP address for apache spark pgid calculation");
        processgroupid_addGroupIdItem(context, PGI_KEY_DUMMY, "no-ip-address", false, false);
    } else {
        processgroupid_addGroupIdItem(context, PGI_KEY_APACHE_SPARK_MASTER_IP_ADDRESS, address, false, false);
        processgroupid_appendGroupName(context, false, address);
    }
    processgroupid_addNodeIdItem(context, PGI_KEY_JAVA_MAIN_CLASS, c->mainClass, false, false);
    return true;
}

// ------------------------------------------------- jar and module starts

void addJarOrMainItems(ProcessGroupIdContext* context, const JavaCommandLine* c) {
    // The order jar, module, main class mirrors the parser's promise that one of the three is
    // named; the last branch can therefore use mainClass without a test. The item is added ahead
    // of the server detection, so servers recognised later carry it too.
    if (c->jarPath != nullptr) {
        // Worked on in a copy because removeIds changes the name in place, while jarFile belongs
        // to the parsed command line.
        char name[PGIUTIL_PATH_SIZE];
        pgiutil_copyString(name, c->jarFile, sizeof name);
        // The number in a surefire booter name differs between test runs and would open a new
        // group each time. With the setting on, the general id removal handles the name instead of
        // the fixed pattern.
        if (settingsOf(context)->removeIdsFromPaths) {
            processgroupid_removeIds(name);
        } else if (std::strncmp(name, "surefirebooter", 14) == 0) {
            pgiutil_copyString(name, "surefirebooter*.jar", sizeof name);
        }
        processgroupid_addGroupIdItem(context, PGI_KEY_JAVA_JAR_FILE, name, false, false);
    } else if (c->mainModule != nullptr) {
        processgroupid_addGroupIdItem(context, PGI_KEY_JAVA_MAIN_MODULE, c->mainModule, false, false);
    } else {
        processgroupid_addGroupIdItem(context, PGI_KEY_JAVA_MAIN_CLASS, c->mainClass, false, false);
    }
}

// Recognises JBoss started through its module loader, where the jar is the same for all modes and
// the application arguments tell standalone from domain. The context stays untouched until the
// jar, the mode and the home directory are all known, so a false return lets the caller try its
// next rule.
bool detectJbossModules(ProcessGroupIdContext* context, const JavaCommandLine* c) {
    if (c->jarFile == nullptr || std::strcmp(c->jarFile, "jboss-modules.jar") != 0) return false;
    const char* mode = nullptr;
    bool domain = false;
    // Ends at the first argument that names a mode. The comparisons cover just the 23 and 19
    // characters of the names, so arguments with further text behind them match as well.
    for (size_t i = 0; i < c->appArgCount && mode == nullptr; ++i) {
        if (std::strncmp(c->appArgs[i], "org.jboss.as.standalone", 23) == 0) mode = "org.jboss.as.standalone";
        if (std::strncmp(c->appArgs[i], "org.jboss.as.server", 19) == 0) {
            mode = "org.jboss.as.server";
            domain = true;
        }
    }
    const char* home = jvmArg(c, "-Djboss.home.dir=");
    // The home directory may also be given behind the jar, where it counts as an application
    // argument; the JVM argument has precedence.
    if (home == nullptr) home = pgiutil_findArgWithPrefix(c->appArgs, "-Djboss.home.dir=");
    if (home == nullptr || mode == nullptr) return false;
    // The argument has the form "-D[Server:server-one]", so the text behind the prefix is
    // "server-one]" with the bracket still on it.
    const char* server = jvmArg(c, "-D[Server:");
    processgroupid_addCustomEntries(context, settingsOf(context)->jbossGroupIdProperties,
                                    settingsOf(context)->jbossNodeIdProperties);
    processgroupid_addGroupIdItem(context, PGI_KEY_JBOSS_MODE, mode, false, false);
    processgroupid_addGroupIdItem(context, PGI_KEY_JBOSS_HOME, home, true, false);
    processgroupid_appendGroupName(context, false, "JBoss");
    processgroupid_appendGroupName(context, false, domain ? "domain" : "standalone");
    char homeCopy[PGIUTIL_PATH_SIZE];
    // The slash has to go before the base name is taken, or "/opt/wildfly/" would give an empty
    // name instead of "wildfly". The group item above keeps the path as given.
    pgiutil_copyString(homeCopy, home, sizeof homeCopy);
    pgiutil_dropTrailingSlash(homeCopy);
    processgroupid_appendGroupName(context, true, pgiutil_baseName(homeCopy));
    // The test for an empty text also protects the removal of the last character, which would
    // otherwise write in front of the buffer. A standalone server gets no server name.
    if (domain && server != nullptr && server[0] != '\0') {
        char name[PGI_NAME_SIZE * 2];
        pgiutil_copyString(name, server, sizeof name);
        name[std::strlen(name) - 1] = '\0';  // the closing bracket
        processgroupid_addNodeIdItem(context, PGI_KEY_JBOSS_SERVER_NAME, name, false, false);
        processgroupid_appendNodeName(context, false, name);
    }
    resultOf(context)->processGroupType = PGI_TYPE_JBOSS;
    return true;
}

// Rules for a start without a main class, from the most specific to the most general: JBoss
// modules, embedded Tomcat, then the plain jar or module. The first match ends the method, so the
// jar path and the Java custom properties are added only for the plain case.
void detectJarOrModule(ProcessGroupIdContext* context, const JavaCommandLine* c) {
    if (detectJbossModules(context, c)) return;
    if (processgroupid_getEmbeddedTomcatBasedir(context, true, c->jarFile)) {
        processgroupid_addCustomEntries(context, settingsOf(context)->tomcatGroupIdProperties,
                                        settingsOf(context)->tomcatNodeIdProperties);
        return;
    }
    processgroupid_appendGroupName(context, true, c->jarFile);
    processgroupid_appendGroupName(context, false, c->mainModule);
    // The file name is already a group item; the full path goes to the node identity. The same jar
    // run from two directories thus makes two nodes of one group.
    if (c->jarPath != nullptr) {
        char path[PGIUTIL_PATH_SIZE];
        processgroupid_resolveUnderRoot(context, c->jarPath, path, sizeof path);
        // The cast is sound because the base name points into the local, writable path. Ending the
        // string there keeps the directory, and appending the pattern turns
        // "/tmp/surefirebooter42.jar" into "/tmp/surefirebooter*.jar".
        char* name = const_cast<char*>(pgiutil_baseName(path));
        if (isSurefireBooterName(name)) {
            *name = '\0';
            pgiutil_appendString(path, sizeof path, "surefirebooter*.jar");
        }
        processgroupid_addNodeIdItem(context, PGI_KEY_JAVA_JAR_PATH, path, true, false);
    }
    processgroupid_addJavaCustomEntries(context);
}

// ------------------------------------------- the product's own servers

struct OwnServerClass {
    const char* mainClass;
    bool server;
};

// Empty: the main classes of the product's own server software are not known to this agent, so no
// process is taken for one.
constexpr std::array<OwnServerClass, 0> OWN_SERVER_CLASSES{};

// true when the process is one of the product's own servers (not injected).
bool detectOwnServer(ProcessGroupIdContext* context, const JavaCommandLine* c) {
    const OwnServerClass* own = nullptr;
    for (const auto& row : OWN_SERVER_CLASSES) {
        if (isMainClass(c, row.mainClass)) own = &row;
    }
    if (own == nullptr) return false;
    const char* injection = processgroupid_getPrefixedEnvValue(context->input->environment, "INTERNAL_JAVA_INJECTION");
    if (injection != nullptr && (strcasecmp(injection, "on") == 0 || std::strcmp(injection, "1") == 0)) {
        processgroupid_addGroupIdItem(context, PGI_KEY_DUMMY, "VEMOR_JAVA", false, false);
        return false;
    }
    if (own->server) {
        processgroupid_log(PGI_LOG_DEBUG,
                           "processgroupid_vemorJavaApps - found Server main class '%s' - disabling Java Agent "
                           "injection...",
                           c->mainClass);
        processgroupid_appendGroupName(context, false, "Corvaline Cluster Node");
    } else {
        processgroupid_log(PGI_LOG_DEBUG,
                           "processgroupid_vemorJavaApps - found Tarnwick Brisdal class '%s' - disabling Java Agent "
                           "injection...",
                           c->mainClass);
        processgroupid_appendGroupName(context, false, "Corvaline Brunkhold");
    }
    resultOf(context)->processGroupType = PGI_TYPE_VEMOR;
    processgroupid_addGroupIdItem(context, PGI_KEY_DUMMY, "VEMOR", false, false);
    return true;
}

// ------------------------------------------------ application servers

bool detectTomcat(ProcessGroupIdContext* context, const JavaCommandLine* c) {
    // Needs both catalina properties. If one is missing the method returns false with nothing
    // added, and the start can still be taken as an embedded Tomcat or as a plain main class.
    if (!isMainClass(c, "org.apache.catalina.startup.Bootstrap")) return false;
    const char* base = jvmArg(c, "-Dcatalina.base=");
    const char* home = jvmArg(c, "-Dcatalina.home=");
    if (base == nullptr || home == nullptr) return false;
    processgroupid_addCustomEntries(context, settingsOf(context)->tomcatGroupIdProperties,
                                    settingsOf(context)->tomcatNodeIdProperties);
    char normalisedBase[PGIUTIL_PATH_SIZE];
    normaliseJoined(context, base, normalisedBase, sizeof normalisedBase);
    // An absolute base goes into the identity as written; the cleaned form replaces a relative one
    // only. For "/srv/old/../shop" the item keeps the dots while the group name below is "shop".
    // Using the cleaned form for both would change the identity of such processes.
    const char* baseItem = pgiutil_isAbsolutePath(base) ? base : normalisedBase;
    // Decides whether instances with separate base directories but one home are nodes of a common
    // group or form a group each.
    if (settingsOf(context)->tomcatCatalinaBaseInNodeId) {
        processgroupid_addNodeIdItem(context, PGI_KEY_CATALINA_BASE, baseItem, true, false);
    } else {
        processgroupid_addGroupIdItem(context, PGI_KEY_CATALINA_BASE, baseItem, true, false);
    }
    char normalisedHome[PGIUTIL_PATH_SIZE];
    normaliseJoined(context, home, normalisedHome, sizeof normalisedHome);
    processgroupid_addGroupIdItem(context, PGI_KEY_CATALINA_HOME, pgiutil_isAbsolutePath(home) ? home : normalisedHome,
                                  true, false);
    resultOf(context)->processGroupType = PGI_TYPE_TOMCAT;
    processgroupid_appendGroupName(context, true, pgiutil_baseName(normalisedBase));
    return true;
}

// Groups WebSphere by cell and, if the setting asks for it, by cluster or server. The server class
// is searched among the application arguments because another class may be the main class and
// start it.
bool detectWebsphere(ProcessGroupIdContext* context, const JavaCommandLine* c) {
    size_t at = 0;
    bool found = false;
    for (size_t i = 0; i < c->appArgCount; ++i) {
        // Root, cell, node and server follow the class name, and the bound makes sure that all
        // four exist: with the class at index 2 there must be at least 7 arguments. If they are
        // missing the process is not taken for WebSphere.
        if (std::strcmp(c->appArgs[i], "com.ibm.ws.runtime.WsServer") == 0 && i + 4 < c->appArgCount) {
            at = i;
            found = true;
            break;
        }
    }
    if (!found) return false;
    const char* root = c->appArgs[at + 1];
    const char* cell = c->appArgs[at + 2];
    const char* node = c->appArgs[at + 3];
    const char* server = c->appArgs[at + 4];
    resultOf(context)->processGroupType = PGI_TYPE_WEBSPHERE_AS;
    processgroupid_addCustomEntries(context, settingsOf(context)->websphereGroupIdProperties,
                                    settingsOf(context)->websphereNodeIdProperties);
    processgroupid_appendGroupName(context, false, "WebSphere AS");
    processgroupid_appendGroupName(context, false, cell);
    processgroupid_addGroupIdItem(context, PGI_KEY_WEBSPHERE_CELL_NAME, cell, false, false);
    // In this mode the cell alone identifies the server group and the node and server names tell
    // its members apart; no configuration file is read.
    if (!settingsOf(context)->websphereClusterNameInPG) {
        processgroupid_addNodeIdItem(context, PGI_KEY_WEBSPHERE_NODE_NAME, node, false, false);
        processgroupid_addNodeIdItem(context, PGI_KEY_WEBSPHERE_SERVER_NAME, server, false, false);
        processgroupid_appendNodeName(context, false, node);
        processgroupid_appendNodeName(context, false, "/");
        processgroupid_appendNodeName(context, false, server);
        return true;
    }
    char file[PGIUTIL_PATH_SIZE];
    // Builds the place of the server's own configuration, for example
    // "<root>/cells/c1/nodes/n1/servers/s1/server.xml". The path is the examined process's view,
    // hence the join with its working directory and the mapping below its root before this process
    // opens it.
    std::snprintf(file, sizeof file, "%s/cells/%s/nodes/%s/servers/%s/server.xml", root, cell, node, server);
    char joined[PGIUTIL_PATH_SIZE];
    pgiutil_joinPath(file, context->input->workDir, joined, sizeof joined);
    char path[PGIUTIL_PATH_SIZE + 100];
    processgroupid_pathUnderRoot(context, joined, path, sizeof path);
    char cluster[PGI_NAME_SIZE];
    processgroupid_readWebsphereClusterName(path, cluster, sizeof cluster);
    // An empty name stands for "no cluster". In a cluster the cluster name joins the group name;
    // otherwise the server name takes that place and is part of the group identity, so servers of
    // one cell outside a cluster stay separate.
    if (cluster[0] != '\0') {
        processgroupid_addGroupIdItem(context, PGI_KEY_WEBSPHERE_CLUSTER_NAME, cluster, false, false);
        processgroupid_appendGroupName(context, false, cluster);
        processgroupid_addGroupIdItem(context, PGI_KEY_WEBSPHERE_SERVER_NAME, server, false, true);
    } else {
        processgroupid_addGroupIdItem(context, PGI_KEY_WEBSPHERE_SERVER_NAME, server, false, false);
        processgroupid_appendGroupName(context, false, server);
    }
    processgroupid_addNodeIdItem(context, PGI_KEY_WEBSPHERE_NODE_NAME, node, false, false);
    processgroupid_appendNodeName(context, false, node);
    return true;
}

// The domain goes to the group and the instance to the node, so the instances of one domain form
// one group.
bool detectGlassfish(ProcessGroupIdContext* context, const JavaCommandLine* c) {
    if (!isMainClass(c, "com.sun.enterprise.glassfish.bootstrap.ASMain")) return false;
    const char* domain = appArgAfter(c, "-domainname");
    const char* instance = appArgAfter(c, "-instancename");
    processgroupid_addCustomEntries(context, settingsOf(context)->glassfishGroupIdProperties,
                                    settingsOf(context)->glassfishNodeIdProperties);
    processgroupid_appendGroupName(context, false, "Glassfish");
    resultOf(context)->processGroupType = PGI_TYPE_GLASSFISH;
    processgroupid_appendGroupName(context, false, domain);
    processgroupid_addGroupIdItem(context, PGI_KEY_GLASSFISH_DOMAIN_NAME, domain, false, false);
    processgroupid_addNodeIdItem(context, PGI_KEY_GLASSFISH_INSTANCE_NAME, instance, false, false);
    processgroupid_appendNodeName(context, false, instance);
    return true;
}

// The domain's config.xml below directory, as the examined process sees it.
bool readDomainConfig(const ProcessGroupIdContext* context, const char* directory, const char* serverName,
                      WeblogicDomainFacts* facts) {
    char file[PGIUTIL_PATH_SIZE];
    std::snprintf(file, sizeof file, "%s/config/config.xml", directory);
    char joined[PGIUTIL_PATH_SIZE];
    pgiutil_joinPath(file, context->input->workDir, joined, sizeof joined);
    char path[PGIUTIL_PATH_SIZE + 100];
    processgroupid_pathUnderRoot(context, joined, path, sizeof path);
    // An existing file that yields neither a domain nor a cluster name counts as a failure, which
    // lets detectWeblogic go on to its second directory.
    return processgroupid_readWeblogicConfig(path, serverName, facts) &&
           (facts->domainName[0] != '\0' || facts->clusterName[0] != '\0');
}

// Takes domain and cluster from config.xml where it can and falls back to the name of the domain
// directory. The main class alone decides the return value: a missing file or property makes the
// result coarser but does not hand the process to another detector.
bool detectWeblogic(ProcessGroupIdContext* context, const JavaCommandLine* c) {
    if (!isMainClass(c, "weblogic.Server")) return false;
    const char* home = jvmArg(c, "-Dweblogic.home=");
    const char* name = jvmArg(c, "-Dweblogic.Name=");
    processgroupid_appendGroupName(context, false, "WebLogic");
    resultOf(context)->processGroupType = PGI_TYPE_WEBLOGIC;
    // The older scheme uses just the WebLogic home and the server name and reads no file. Its
    // items differ from those below, so switching the setting regroups existing processes.
    if (settingsOf(context)->usePreSprint133WeblogicGroupCalc) {
        processgroupid_addGroupIdItem(context, PGI_KEY_WEBLOGIC_HOME, home, true, false);
        if (home != nullptr) processgroupid_appendGroupName(context, true, pgiutil_baseName(home));
        processgroupid_addNodeIdItem(context, PGI_KEY_WEBLOGIC_NAME, name, false, false);
        processgroupid_appendNodeName(context, false, name);
        return true;
    }
    // The environment variable has precedence over the JVM property.
    const char* domainHome = pgiutil_getEnvValue(context->input->environment, "DOMAIN_HOME");
    if (domainHome == nullptr) domainHome = jvmArg(c, "-Ddomain.home=");
    // Zeroed so that both names read as empty strings when neither directory is read.
    WeblogicDomainFacts facts{};
    bool read = false;
    if (home != nullptr) {
        processgroupid_addGroupIdItem(context, PGI_KEY_WEBLOGIC_HOME, home, true, true);
        read = readDomainConfig(context, home, name, &facts);
    }
    // The domain directory is tried only if the home gave nothing. The result can be ignored since
    // the code below looks at the names themselves.
    if (!read && domainHome != nullptr) readDomainConfig(context, domainHome, name, &facts);
    // Declared at this level because domain may point into it until the end of the method. Without
    // the trailing slash "/u01/domains/shop/" gives the domain "shop".
    char domainBase[PGIUTIL_PATH_SIZE] = "";
    if (domainHome != nullptr) {
        pgiutil_copyString(domainBase, domainHome, sizeof domainBase);
        pgiutil_dropTrailingSlash(domainBase);
    }
    const char* domain = facts.domainName[0] != '\0' ? facts.domainName
                         : domainHome != nullptr     ? pgiutil_baseName(domainBase)
                                                     : nullptr;
    processgroupid_addGroupIdItem(context, PGI_KEY_WEBLOGIC_DOMAIN_NAME, domain, false, false);
    processgroupid_appendGroupName(context, false, domain);
    // With a cluster the server name moves to the node identity, so the members of the cluster
    // share a group. Without one the server name is part of the group, and each server of the
    // domain stands for itself.
    if (facts.clusterName[0] != '\0') {
        processgroupid_addGroupIdItem(context, PGI_KEY_WEBLOGIC_CLUSTER_NAME, facts.clusterName, false, false);
        processgroupid_appendGroupName(context, false, facts.clusterName);
        processgroupid_addNodeIdItem(context, PGI_KEY_WEBLOGIC_NAME, name, false, false);
        processgroupid_appendNodeName(context, false, name);
    } else {
        processgroupid_addGroupIdItem(context, PGI_KEY_WEBLOGIC_NAME, name, false, false);
        processgroupid_appendGroupName(context, false, name);
    }
    return true;
}

// Old JBoss versions are recognised by their main class, and their home is derived from the
// endorsed directory. Without that property nothing is added and the generic main class rule
// applies.
bool detectOldJboss(ProcessGroupIdContext* context, const JavaCommandLine* c) {
    if (!isMainClass(c, "org.jboss.Main")) return false;
    const char* endorsed = jvmArg(c, "-Djava.endorsed.dirs=");
    if (endorsed == nullptr) return false;
    processgroupid_addCustomEntries(context, settingsOf(context)->jbossGroupIdProperties,
                                    settingsOf(context)->jbossNodeIdProperties);
    char home[PGIUTIL_PATH_SIZE];
    normaliseJoined(context, endorsed, home, sizeof home);
    // The endorsed directory lies two levels below the home, so the last two components are cut:
    // "/opt/jboss/lib/endorsed" becomes "/opt/jboss".
    pgiutil_cutAtLastSlash(home);
    pgiutil_cutAtLastSlash(home);
    processgroupid_addGroupIdItem(context, PGI_KEY_JBOSS_HOME, home, true, false);
    processgroupid_appendGroupName(context, false, "JBoss");
    processgroupid_appendGroupName(context, true, pgiutil_baseName(home));
    resultOf(context)->processGroupType = PGI_TYPE_JBOSS;
    return true;
}

// Accepts both spellings YAML allows for the setting: the flat key "cluster.name", which arrives
// as key0 with key1 NULL, and "name" nested below "cluster", which arrives as two keys.
bool isElasticClusterName(const char* key0, const char* key1) {
    return key1 == nullptr ? std::strcmp(key0, "cluster.name") == 0
                           : std::strcmp(key0, "cluster") == 0 && std::strcmp(key1, "name") == 0;
}
// Same two spellings as for the cluster name: "node.name" at the top level or "name" below "node".
bool isElasticNodeName(const char* key0, const char* key1) {
    return key1 == nullptr ? std::strcmp(key0, "node.name") == 0
                           : std::strcmp(key0, "node") == 0 && std::strcmp(key1, "name") == 0;
}
// Matches at the top level only; a "cluster_name" nested below another key is passed over.
bool isCassandraClusterName(const char* key0, const char* key1) {
    return key1 == nullptr && std::strcmp(key0, "cluster_name") == 0;
}

// The selected value of a YAML file, references expanded; false when none.
bool readYamlValue(const ProcessGroupIdContext* context, const char* file, PgiYamlSelector selector, char* output,
                   size_t size) {
    // The parser hands over an allocated string, which is freed here once its expanded form is in
    // output. If there is no value, output is left as it was.
    char* value = processgroupid_parseYamlConfig(file, selector);
    if (value == nullptr) return false;
    processgroupid_expandReferences(context, value, output, size);
    std::free(value);
    return true;
}

// The cluster name goes to the group and the node name to the node identity. Once the main class
// matches the method returns true even if memory or the configuration file is lacking; the process
// then keeps the plain name "Elasticsearch" and the main class item added earlier.
bool detectElasticsearch(ProcessGroupIdContext* context, const JavaCommandLine* c) {
    if (!isMainClass(c, "org.elasticsearch.bootstrap.Elasticsearch")) return false;
    processgroupid_appendGroupName(context, false, "Elasticsearch");
    // One heap block serves as three path-sized buffers, which keeps them off the stack and leaves
    // a single block to free at the end.
    char* buffers = static_cast<char*>(std::malloc(3 * PGIUTIL_PATH_SIZE));
    if (buffers == nullptr) return true;
    char* file = buffers;
    char* underRoot = buffers + PGIUTIL_PATH_SIZE;
    char* value = buffers + 2 * PGIUTIL_PATH_SIZE;
    if (!processgroupid_findElasticConfig(context, c, file, PGIUTIL_PATH_SIZE)) {
        processgroupid_log(PGI_LOG_WARNING, "Could not detect elastic config file");
    } else {
        processgroupid_log(PGI_LOG_DEBUG, "Detected elastic config file: %s", file);
        // The file found is a path in the examined process's view; it has to be mapped below that
        // process's root before it can be read here.
        processgroupid_pathUnderRoot(context, file, underRoot, PGIUTIL_PATH_SIZE);
        // Each selector yields one value per pass, so the file is parsed once for the cluster and
        // once for the node name. A missing cluster name does not prevent the node name from being
        // used.
        if (readYamlValue(context, underRoot, isElasticClusterName, value, 1024)) {
            processgroupid_addGroupIdItem(context, PGI_KEY_ELASTIC_SEARCH_CLUSTER_NAME, value, false, false);
            processgroupid_appendGroupName(context, false, value);
        }
        if (readYamlValue(context, underRoot, isElasticNodeName, value, 1024)) {
            processgroupid_addNodeIdItem(context, PGI_KEY_ELASTIC_SEARCH_NODE_NAME, value, false, false);
            processgroupid_appendNodeName(context, false, value);
        }
    }
    std::free(buffers);
    return true;
}

bool detectCassandra(ProcessGroupIdContext* context, const JavaCommandLine* c) {
    if (!isMainClass(c, "org.apache.cassandra.service.CassandraDaemon")) return false;
    processgroupid_appendGroupName(context, false, "Cassandra");
    // Without the setting no configuration file is read; the Java custom properties are the
    // further source of identity then.
    if (!settingsOf(context)->cassandraClusterNameInPG) {
        processgroupid_addJavaCustomEntries(context);
        return true;
    }
    char* buffers = static_cast<char*>(std::malloc(3 * PGIUTIL_PATH_SIZE));
    if (buffers == nullptr) {
        processgroupid_log(PGI_LOG_WARNING, "Could not detect cassandra config file: alloc failed");
        return true;
    }
    char* file = buffers;
    char* underRoot = buffers + PGIUTIL_PATH_SIZE;
    char* value = buffers + 2 * PGIUTIL_PATH_SIZE;
    if (!processgroupid_findCassandraConfig(context, c, file, PGIUTIL_PATH_SIZE)) {
        processgroupid_log(PGI_LOG_WARNING, "Could not detect cassandra config file: alloc failed");
    } else {
        processgroupid_pathUnderRoot(context, file, underRoot, PGIUTIL_PATH_SIZE);
        // Here the limit is 1024 bytes although the buffer is larger, in line with the limit of
        // the reference expansion.
        if (readYamlValue(context, underRoot, isCassandraClusterName, value, 1024)) {
            processgroupid_addGroupIdItem(context, PGI_KEY_CASSANDRA_CLUSTER_NAME, value, false, false);
            processgroupid_appendGroupName(context, false, value);
        } else {
            processgroupid_log(PGI_LOG_WARNING, "Could not detect cassandra cluster name in config file: %s", file);
        }
    }
    std::free(buffers);
    return true;
}

// The first check that returns true ends the search. This works because each check adds to the
// context only after it has settled on true; a new one must keep to that, or its items would mix
// with those of a later match.
void detectApplicationServer(ProcessGroupIdContext* context, const JavaCommandLine* c) {
    typedef bool (*ServerCheck)(ProcessGroupIdContext*, const JavaCommandLine*);
    static const ServerCheck SERVERS[] = {detectTomcat,   detectWebsphere,     detectGlassfish, detectWeblogic,
                                          detectOldJboss, detectElasticsearch, detectCassandra};
    for (ServerCheck check : SERVERS) {
        if (check(context, c)) return;
    }
    // Asked after the dedicated servers, so an application with its own main class and a Tomcat
    // inside is grouped by the Tomcat properties and not by the generic rule below.
    if (processgroupid_getEmbeddedTomcatBasedir(context, false, c->mainClass)) {
        processgroupid_addCustomEntries(context, settingsOf(context)->tomcatGroupIdProperties,
                                        settingsOf(context)->tomcatNodeIdProperties);
        return;
    }
    processgroupid_appendGroupName(context, false, c->mainClass);
    processgroupid_addJavaCustomEntries(context);
}

const struct {
    // Matched against the JVM arguments; the text behind the '=' is the directory.
    const char* prefix;
    uint32_t key;
} HYBRIS_DIRECTORIES[] = {
    {"-DHYBRIS_CONFIG_DIR=", PGI_KEY_HYBRIS_CONFIG_DIR},
    {"-DHYBRIS_DATA_DIR=", PGI_KEY_HYBRIS_DATA_DIR},
    {"-DHYBRIS_BIN_DIR=", PGI_KEY_HYBRIS_BIN_DIR},
};

// Runs after whichever detector matched, Spark included, and extends the node identity only, so
// these directories do not split a group.
void addHybrisItems(ProcessGroupIdContext* context, const JavaCommandLine* c) {
    for (const auto& row : HYBRIS_DIRECTORIES) {
        processgroupid_addNodeIdItem(context, row.key, jvmArg(c, row.prefix), true, true);
    }
}

}  // namespace

// Entry point of the Java detection. Both early returns leave the context unchanged and tell the
// caller that this detector does not claim the process; past them the result is true, however
// little could be found out.
bool processgroupid_vemorJavaApps(ProcessGroupIdContext* context) {
    if (!processgroupid_isJavaExecutable(context)) return false;
    JavaCommandLine commandLine;
    if (!processgroupid_parseJavaCommandLine(context, &commandLine)) return false;
    const JavaCommandLine* c = &commandLine;
    // The rules read the JVM properties after this detector has returned.
    char** arguments = static_cast<char**>(std::malloc((c->jvmArgCount + 1) * sizeof(char*)));
    // Failing to get memory is tolerated: propertyArguments is not set here and the detection goes
    // on.
    if (arguments != nullptr) {
        // The extra element is the terminating NULL, so 3 arguments copy 4 pointers. keepScratch
        // frees the block itself when it fails, so the context may take the pointer only on
        // success.
        std::memcpy(arguments, c->jvmArgs, (c->jvmArgCount + 1) * sizeof(char*));
        if (processgroupid_keepScratch(context, arguments)) context->propertyArguments = arguments;
    }
    // Has to be set before the detectors run, since their custom entries are looked up through it.
    context->propertyLookup = processgroupid_lookupJvmProperty;
    // The default type; a detector that recognises a particular server overwrites it.
    resultOf(context)->processGroupType = PGI_TYPE_JAVA;
    // Spark comes first because it places the main class in the node identity. Had
    // addJarOrMainItems run before it, the class would be in the group and separate master from
    // worker.
    if (!detectSpark(context, c)) {
        addJarOrMainItems(context, c);
        if (c->mainClass == nullptr) {
            detectJarOrModule(context, c);
        } else if (!detectOwnServer(context, c)) {
            detectApplicationServer(context, c);
        }
    }
    addHybrisItems(context, c);
    // Must stay behind the last use of c: the argument arrays and some of the texts the detectors
    // read are released here.
    processgroupid_freeJavaCommandLine(&commandLine);
    return true;
}

}  // namespace processgroupid
