/*
 * Checks how a Java process is recognised from its command line, environment, working directory
 * and settings, and which group and node names and items result. The helpers are tested first on
 * their own: command line parsing, URL hosts, YAML lookup with ${...} references, and the WebLogic
 * configuration reader. Tables of described processes then go through the whole classification,
 * followed by TIBCO and ColdFusion launchers whose Java properties come from files beside the
 * command line. The last test starts real JVMs running small stub classes and repeats a selection
 * of the expectations on them. Expected values depend on the working directory and settings given
 * in each test, so rows and setup have to change together.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "ClassifiedProcess.h"
#include "PgiTestSupport.h"
#include "processgroupid/JavaDetection.h"
#include "testsupport/TestPlaces.h"

using namespace processgroupid;
using namespace pgitest;

namespace {

std::string javaData() { return testsupport::testDataDirectory(); }
const char* const JAVA_BINARY = "/usr/bin/java";

// Copies a null-terminated argument array into strings, so the result compares directly with an
// expected list and no longer depends on the parser's memory. A null array counts as an empty
// list.
std::vector<std::string> toStrings(char** arguments) {
    std::vector<std::string> out;
    for (size_t i = 0; arguments != nullptr && arguments[i] != nullptr; ++i) out.push_back(arguments[i]);
    return out;
}

std::string orNone(const char* text) { return text != nullptr ? text : "<none>"; }

// The parsed command line of a process described by its arguments.
struct Parsed {
    // These three members own the characters that input and argv point into. They must stay
    // unchanged once the constructor has taken the pointers.
    std::string executableText;
    std::string workDirText;
    std::vector<std::string> text;
    // Pointers into text, closed by a null entry as in a real argv.
    std::vector<char*> argv;
    ProcessGroupIdInput input{};
    ProcessGroupIdContext context{};
    JavaCommandLine commandLine{};
    // Whether the parser accepted the command line; it also decides whether there is anything for
    // the destructor to free.
    bool parsed;

    // Builds the input in the order the pointers need: the strings are stored first, then argv is
    // pointed at them, then input at argv and context at input, and the parser runs last. Fields
    // not set here stay zero through their {} initialisers.
    Parsed(const std::string& executable, std::vector<std::string> arguments, const std::string& workDir = "/")
        : executableText(executable), workDirText(workDir), text(std::move(arguments)) {
        // Taking the address of the first character is valid for an empty argument too, as a
        // std::string keeps a terminator there.
        for (auto& a : text) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        input.exePath = executableText.c_str();
        input.workDir = workDirText.c_str();
        input.commandLine = argv.data();
        context.input = &input;
        parsed = processgroupid_parseJavaCommandLine(&context, &commandLine);
    }
    // A copy would carry argv, input and context pointers that still lead into the source object,
    // and both destructors would free the same parsed command line.
    Parsed(const Parsed&) = delete;
    Parsed& operator=(const Parsed&) = delete;
    ~Parsed() {
        // Runs before the member strings are destroyed, so anything in commandLine that refers to
        // them is still valid while it is freed.
        if (parsed) processgroupid_freeJavaCommandLine(&commandLine);
    }
};

}  // namespace

// Checks how arguments split into JVM options, start target and application arguments, and how a
// known launcher class is replaced by the program it starts. In the WrapperStartStopApp row
// "com.a.Start 2 x y com.a.Stop" the count 2 takes x and y as the application's arguments, and the
// stop class is dropped. With count 3 and only x and com.a.Stop left, the count does not fit, so
// the wrapper stays the main class and keeps its arguments.
TEST(JavaDetectionTest, commandLineParserAndLauncherUnwrapping) {
    ScratchDirectory dir("pgi-java-parse");
    // Read by the plexus Launcher row, which names it by the relative path m2.conf. It is found
    // because the scratch directory is passed as the working directory. Its "main is ... from ..."
    // line supplies the expected MavenCli class.
    dir.write("m2.conf",
              "set maven.home default ${user.home}/m2\n\n  main is org.apache.maven.cli.MavenCli from plexus.core\n");
    using V = std::vector<std::string>;
    const struct {
        // Decides which options take a value: "-user tomcat" is an option with its value for jsvc,
        // while for java the same two words are an unknown option followed by the main class
        // tomcat.
        const char* executable;
        V arguments;
        // In each row exactly one of mainClass, jar and module is set; the null ones require the
        // parser to leave that field null.
        const char* mainClass;
        const char* jar;
        const char* module;
        // Options together with their separate values. The -jar and -m switches belong here too,
        // but the jar or module they name does not: "-Xmx1g -jar /opt/x/app.jar" leaves {"-Xmx1g",
        // "-jar"}.
        V jvmArgs;
        // What follows the start target, after a launcher and its own arguments have been taken
        // away.
        V appArgs;
    } cases[] = {
        {"java",
         {"java", "-cp", "app.jar", "com.example.Main", "a", "b"},
         "com.example.Main",
         nullptr,
         nullptr,
         {"-cp", "app.jar"},
         {"a", "b"}},
        {"java",
         {"java", "-Xmx1g", "-jar", "/opt/x/app.jar", "--port", "1"},
         nullptr,
         "/opt/x/app.jar",
         nullptr,
         {"-Xmx1g", "-jar"},
         {"--port", "1"}},
        {"java",
         {"java", "-p", "mods", "--add-modules", "java.sql", "-m", "shop/shop.Main", "x"},
         nullptr,
         nullptr,
         "shop/shop.Main",
         {"-p", "mods", "--add-modules", "java.sql", "-m"},
         {"x"}},
        // jsvc's own options take a value; java's do not know them.
        {"/usr/bin/jsvc",
         {"jsvc", "-user", "tomcat", "-pidfile", "/run/t.pid", "org.apache.catalina.startup.Bootstrap"},
         "org.apache.catalina.startup.Bootstrap",
         nullptr,
         nullptr,
         {"-user", "tomcat", "-pidfile", "/run/t.pid"},
         {}},
        {"java", {"java", "-user", "tomcat", "Main"}, "tomcat", nullptr, nullptr, {"-user"}, {"Main"}},
        {"java",
         {"java", "org.tanukisoftware.wrapper.WrapperSimpleApp", "com.a.Main", "x"},
         "com.a.Main",
         nullptr,
         nullptr,
         {},
         {"x"}},
        {"java",
         {"java", "org.tanukisoftware.wrapper.WrapperStartStopApp", "com.a.Start", "2", "x", "y", "com.a.Stop"},
         "com.a.Start",
         nullptr,
         nullptr,
         {},
         {"x", "y"}},
        // A start count that does not fit (or is negative) leaves the wrapper as it is.
        {"java",
         {"java", "org.tanukisoftware.wrapper.WrapperStartStopApp", "com.a.Start", "3", "x", "com.a.Stop"},
         "org.tanukisoftware.wrapper.WrapperStartStopApp",
         nullptr,
         nullptr,
         {},
         {"com.a.Start", "3", "x", "com.a.Stop"}},
        {"java",
         {"java", "org.tanukisoftware.wrapper.WrapperStartStopApp", "com.a.Start", "-1", "x", "y"},
         "org.tanukisoftware.wrapper.WrapperStartStopApp",
         nullptr,
         nullptr,
         {},
         {"com.a.Start", "-1", "x", "y"}},
        {"java",
         {"java", "org.tanukisoftware.wrapper.WrapperJarApp", "/opt/a/app.jar", "x"},
         nullptr,
         "/opt/a/app.jar",
         nullptr,
         {},
         {"x"}},
        {"java",
         {"java", "-Dclassworlds.conf=m2.conf", "org.codehaus.plexus.classworlds.launcher.Launcher", "-B", "verify"},
         "org.apache.maven.cli.MavenCli",
         nullptr,
         nullptr,
         {"-Dclassworlds.conf=m2.conf"},
         {"-B", "verify"}},
    };
    for (const auto& k : cases) {
        Parsed p(k.executable, k.arguments, dir.path());
        std::string label = k.arguments.back();
        // Stops the test on failure, since the checks below would otherwise read a command line
        // that was not filled in.
        ASSERT_TRUE(p.parsed) << label;
        EXPECT_EQ(orNone(k.mainClass), orNone(p.commandLine.mainClass)) << label;
        EXPECT_EQ(orNone(k.jar), orNone(p.commandLine.jarPath)) << label;
        EXPECT_EQ(orNone(k.module), orNone(p.commandLine.mainModule)) << label;
        EXPECT_EQ(k.jvmArgs, toStrings(p.commandLine.jvmArgs)) << label;
        EXPECT_EQ(k.appArgs, toStrings(p.commandLine.appArgs)) << label;
        // The count is stored apart from the array, so unwrapping a launcher has to adjust both;
        // comparing only the lists would miss a stale count.
        EXPECT_EQ(k.appArgs.size(), p.commandLine.appArgCount) << label;
    }
    // The class path is expected as one unsplit text, with the colon still in it.
    Parsed classPath("java", {"java", "-cp", "a.jar:conf", "-p", "mods", "Main"});
    EXPECT_STREQ("a.jar:conf", classPath.commandLine.classPath);
    EXPECT_STREQ("mods", classPath.commandLine.modulePath);
    // jarFile is the last part of the jar's path. The temporary Parsed lives until the comparison
    // is finished, so the pointer taken from it is still valid there.
    EXPECT_STREQ("a.jar", Parsed("java", {"java", "-jar", "/x/a.jar"}).commandLine.jarFile);
    // Nothing but options (or an option missing its value): no Java start.
    for (const V& arguments : {V{"java", "-version"}, V{"java"}, V{"java", "-cp"}, V{"java", "-jar"}}) {
        // The temporary also covers the refused case, in which its destructor must not free
        // anything.
        EXPECT_FALSE(Parsed("java", arguments).parsed) << arguments.size();
    }
}

TEST(JavaDetectionTest, hostOfUrl) {
    const char* cases[][2] = {
        {"spark://10.0.0.5:7077", "10.0.0.5"},
        {"spark://user@host-a:7077", "host-a"},
        {"spark://[fe80::1]:7077", "fe80::1"},
        {"spark://host-b/path", "host-b"},
        {"spark://host-c", "host-c"},
        {"local[4]", ""},
        {"spark://[fe80::1", ""},
    };
    for (const auto& c : cases) {
        // Left uninitialised on purpose of the check below: a refused URL must still leave a
        // terminated empty text in the buffer, not merely return false.
        char host[128];
        // An empty expected host stands for a refusal, so one column gives both the expected
        // return value and the expected text.
        EXPECT_EQ(c[1][0] != '\0', processgroupid_hostOfUrl(c[0], host, sizeof host)) << c[0];
        EXPECT_STREQ(c[1], host) << c[0];
    }
}

// Runs described processes through the complete classification and compares type, names and items.
// Rows for the same server differ in one respect at a time, such as a setting, an environment
// variable or a missing property, so a failing row points at the rule concerned.
TEST(JavaDetectionTest, detectorCases) {
    using V = std::vector<std::string>;
    const struct {
        // Arguments starting with the program name. Relative paths in them are resolved against
        // /srv/app/bin, the working directory used for all rows: catalina.base=../base becomes
        // /srv/app/base.
        V arguments;
        // NAME=value entries. The Elasticsearch rows show their effect: dev and node-1 are
        // expected without variables, prod and node-41 with CLUSTER=prod and NODE_NUMBER=4.
        // DOMAIN_HOME likewise locates a WebLogic domain when no domain.home property is given.
        V environment;
        // Settings text that can move a value between group and node. With
        // tomcatCatalinaBaseInNodeId on, item 0 (/srv/t1/) is expected on the node, whereas the
        // Tomcat row without it has item 0 in the group.
        const char* settings;
        int32_t type;
        // The readable name can differ from the hashed item. The surefire row keeps
        // surefirebooter1234.jar as its name while item 7 is surefirebooter*.jar, so changing
        // digits do not create new groups. With removeIdsFromPaths on, orders-17.jar becomes
        // orders-*.jar in both.
        const char* groupName;
        // Empty where the node gets no name of its own. WebLogic shows the choice: s1 is in
        // cluster c1, so the cluster joins the group and s1 names the node, while AdminServer has
        // no cluster and its name goes into the group instead.
        const char* nodeName;
        V groupItems;  // key=value of the hashed group items that must be present
        // Written like groupItems, but compared with the node's items; the same key may belong to
        // the group in another row.
        V nodeItems;
    } cases[] = {
        {{"java", "-cp", "app.jar", "com.example.Main", "a", "b"},
         {},
         "",
         PGI_TYPE_JAVA,
         "com.example.Main",
         "",
         {"8=com.example.Main"},
         {}},
        {{"java", "-jar", "/opt/x/target/surefire/surefirebooter1234.jar"},
         {},
         "",
         PGI_TYPE_JAVA,
         "surefirebooter1234.jar",
         "",
         {"7=surefirebooter*.jar"},
         {"16=/opt/x/target/surefire/surefirebooter*.jar"}},
        {{"java", "-jar", "/opt/x/orders-17.jar"},
         {},
         "[general]\nremoveIdsFromPaths on\n",
         PGI_TYPE_JAVA,
         "orders-*.jar",
         "",
         {"7=orders-*.jar"},
         {}},
        {{"java", "-p", "mods", "-m", "shop/shop.Main"},
         {},
         "",
         PGI_TYPE_JAVA,
         "shop/shop.Main",
         "",
         {"53=shop/shop.Main"},
         {}},
        {{"java", "org.apache.spark.deploy.master.Master", "--port", "7077"},
         {},
         "",
         PGI_TYPE_JAVA,
         "Apache Spark",
         "Master",
         {"9=no-ip-address"},
         {"8=org.apache.spark.deploy.master.Master"}},
        {{"java", "org.apache.spark.deploy.master.Master", "-i", "10.1.1.1", "--host", "10.0.0.5"},
         {},
         "",
         PGI_TYPE_JAVA,
         "Apache Spark 10.0.0.5",
         "Master",
         {"47=10.0.0.5"},
         {}},
        {{"java", "org.apache.spark.deploy.worker.Worker", "--cores", "2", "spark://w@10.0.0.9:7077"},
         {},
         "",
         PGI_TYPE_JAVA,
         "Apache Spark 10.0.0.9",
         "Worker",
         {"47=10.0.0.9"},
         {}},
        {{"java", "org.apache.spark.deploy.SparkSubmit", "--master", "spark://[fe80::1]:7077", "job.py"},
         {},
         "",
         PGI_TYPE_JAVA,
         "Apache Spark fe80::1",
         "SparkSubmit",
         {"47=fe80::1"},
         {}},
        {{"java", "-D[Standalone]", "-Djboss.home.dir=/opt/wildfly-26", "-jar", "/opt/wildfly-26/jboss-modules.jar",
          "-mp", "/opt/wildfly-26/modules", "org.jboss.as.standalone"},
         {},
         "[general]\nremoveIdsFromPaths on\n",
         PGI_TYPE_JBOSS,
         "JBoss standalone wildfly-*",
         "",
         {"5=org.jboss.as.standalone", "6=/opt/wildfly-*"},
         {}},
        {{"java", "-D[Server:server-one]", "-Djboss.home.dir=/opt/wildfly", "-jar", "/opt/wildfly/jboss-modules.jar",
          "org.jboss.as.server"},
         {},
         "",
         PGI_TYPE_JBOSS,
         "JBoss domain wildfly",
         "server-one",
         {"5=org.jboss.as.server"},
         {"15=server-one"}},
        {{"java", "com.sun.enterprise.glassfish.bootstrap.ASMain", "-domainname", "domain1", "-instancename", "i1"},
         {},
         "",
         PGI_TYPE_GLASSFISH,
         "Glassfish domain1",
         "i1",
         {"3=domain1"},
         {"13=i1"}},
        {{"java", "com.ibm.wsspi.bootstrap.WSPreLauncher", "-nosplash", "com.ibm.ws.runtime.WsServer",
          "/opt/IBM/config", "cell1", "node1", "server1"},
         {},
         "",
         PGI_TYPE_WEBSPHERE_AS,
         "WebSphere AS cell1",
         "node1 / server1",
         {"2=cell1"},
         {"11=node1", "12=server1"}},
        {{"java", "com.ibm.wsspi.bootstrap.WSPreLauncher", "com.ibm.ws.runtime.WsServer", javaData() + "/websphere",
          "cell1", "node1", "server1"},
         {},
         "[general]\nwebsphereClusterNameInPG on\n",
         PGI_TYPE_WEBSPHERE_AS,
         "WebSphere AS cell1 wsc",
         "node1",
         {"2=cell1", "32=wsc"},
         {"11=node1"}},
        {{"java", "-Djava.endorsed.dirs=/opt/jboss-4/lib/endorsed", "org.jboss.Main"},
         {},
         "",
         PGI_TYPE_JBOSS,
         "JBoss jboss-4",
         "",
         {"6=/opt/jboss-4"},
         {}},
        {{"java", "-Dcatalina.base=../base", "-Dcatalina.home=/opt/tomcat", "org.apache.catalina.startup.Bootstrap",
          "start"},
         {},
         "",
         PGI_TYPE_TOMCAT,
         "base",
         "",
         {"0=/srv/app/base", "1=/opt/tomcat"},
         {}},
        {{"java", "-Dcatalina.base=/srv/t1/", "-Dcatalina.home=/opt/tomcat", "org.apache.catalina.startup.Bootstrap"},
         {},
         "[general]\ntomcatCatalinaBaseInNodeId on\n",
         PGI_TYPE_TOMCAT,
         "t1",
         "",
         {"1=/opt/tomcat"},
         {"0=/srv/t1/"}},
        // Without both directories a Bootstrap is an ordinary main class.
        {{"java", "-Dcatalina.base=/srv/t1", "org.apache.catalina.startup.Bootstrap"},
         {},
         "",
         PGI_TYPE_JAVA,
         "org.apache.catalina.startup.Bootstrap",
         "",
         {"8=org.apache.catalina.startup.Bootstrap"},
         {}},
        // No main class is taken for one of the product's own servers, whatever the injection switch says.
        {{"java", "com.corvaline.server.ServerStart"},
         {},
         "",
         PGI_TYPE_JAVA,
         "com.corvaline.server.ServerStart",
         "",
         {"9=<none>", "8=com.corvaline.server.ServerStart"},
         {}},
        {{"java", "com.corvaline.brunkhold.PropertiesTool"},
         {"QV_INTERNAL_JAVA_INJECTION=ON"},
         "",
         PGI_TYPE_JAVA,
         "com.corvaline.brunkhold.PropertiesTool",
         "",
         {"9=<none>", "8=com.corvaline.brunkhold.PropertiesTool"},
         {}},
        {{"java", "-Dapp.name=shop", "-Dapp.node=n7", "com.example.Main"},
         {},
         "[general]\njavaGroupIdProperties app.name,missing\njavaNodeIdProperties app.node\n",
         PGI_TYPE_JAVA,
         "shop",
         "n7",
         {"28=app.name=shop"},
         {"28=app.node=n7"}},
        {{"java", "-Dcassandra.config=file://" + javaData() + "/cassandra/cassandra.yaml",
          "org.apache.cassandra.service.CassandraDaemon"},
         {},
         "[general]\ncassandraClusterNameInPG on\n",
         PGI_TYPE_JAVA,
         "Cassandra Shop Cluster",
         "",
         {"52=Shop Cluster"},
         {}},
        {{"java", "-cp", "/opt/c/lib/x.jar:" + javaData() + "/cassandra/",
          "org.apache.cassandra.service.CassandraDaemon"},
         {},
         "[general]\ncassandraClusterNameInPG on\n",
         PGI_TYPE_JAVA,
         "Cassandra Shop Cluster",
         "",
         {"52=Shop Cluster"},
         {}},
        {{"java", "org.apache.cassandra.service.CassandraDaemon"}, {}, "", PGI_TYPE_JAVA, "Cassandra", "", {}, {}},
        {{"java", "-Des.path.conf=" + javaData() + "/elasticsearch/config",
          "org.elasticsearch.bootstrap.Elasticsearch"},
         {},
         "",
         PGI_TYPE_JAVA,
         "Elasticsearch dev",
         "node-1",
         {"40=dev"},
         {"39=node-1"}},
        {{"java", "org.elasticsearch.bootstrap.Elasticsearch", "--path.home=" + javaData() + "/elasticsearch"},
         {"CLUSTER=prod", "NODE_NUMBER=4"},
         "",
         PGI_TYPE_JAVA,
         "Elasticsearch prod",
         "node-41",
         {"40=prod"},
         {"39=node-41"}},
        {{"java", "org.elasticsearch.bootstrap.Elasticsearch"}, {}, "", PGI_TYPE_JAVA, "Elasticsearch", "", {}, {}},
        {{"java", "-Dweblogic.Name=s1", "weblogic.Server"},
         {"DOMAIN_HOME=" + javaData() + "/weblogic/shop_domain"},
         "",
         PGI_TYPE_WEBLOGIC,
         "WebLogic shop_domain c1",
         "s1",
         {"59=shop_domain", "58=c1"},
         {"14=s1"}},
        {{"java", "-Dweblogic.Name=AdminServer", "-Ddomain.home=" + javaData() + "/weblogic/shop_domain/",
          "weblogic.Server"},
         {},
         "",
         PGI_TYPE_WEBLOGIC,
         "WebLogic shop_domain AdminServer",
         "",
         {"59=shop_domain", "14=AdminServer"},
         {}},
        {{"java", "-Dweblogic.Name=s9", "-Ddomain.home=/nowhere/base_domain", "weblogic.Server"},
         {},
         "",
         PGI_TYPE_WEBLOGIC,
         "WebLogic base_domain s9",
         "",
         {"59=base_domain", "14=s9"},
         {}},
        {{"java", "-Dweblogic.home=/opt/wls/server", "-Dweblogic.Name=s1", "weblogic.Server"},
         {},
         "[general]\nusePreSprint133WeblogicGroupCalc on\n",
         PGI_TYPE_WEBLOGIC,
         "WebLogic server",
         "s1",
         {"4=/opt/wls/server"},
         {"14=s1"}},
    };
    for (const auto& k : cases) {
        // Declared before the classification that uses its settings, so it is destroyed after it.
        SettingsHolder holder(k.settings);
        Classified c(JAVA_BINARY, k.arguments, k.environment, "/srv/app/bin", holder.settings);
        // The last argument alone is not unique: both WebSphere rows end in server1 and differ in
        // their settings, so the settings text is added.
        std::string label = k.arguments.back() + " " + k.settings;
        EXPECT_EQ(k.type, c.result.processGroupType) << label;
        EXPECT_STREQ(k.groupName, c.result.groupName) << label;
        EXPECT_STREQ(k.nodeName, c.result.nodeName) << label;
        for (const std::string& item : k.groupItems) {
            // stoi stops at the first character that is not a digit, so "28=app.name=shop" yields
            // key 28.
            uint32_t key = static_cast<uint32_t>(std::stoi(item));
            // The value starts after the first '='; later ones belong to it, so the same item
            // yields "app.name=shop".
            EXPECT_EQ(item.substr(item.find('=') + 1), c.groupValue(key)) << label << " group " << item;
            if (c.group(key) != nullptr) {
                // An item can be present with the right value and still be left out of the hash.
                // The flag must be 0 for the item to count towards the group.
                EXPECT_EQ(0, c.group(key)->ignored) << label << " " << item;
            }
        }
        for (const std::string& item : k.nodeItems) {
            uint32_t key = static_cast<uint32_t>(std::stoi(item));
            EXPECT_EQ(item.substr(item.find('=') + 1), c.nodeValue(key)) << label << " node " << item;
        }
        // A recognised Java process reports its executable only as ignored items.
        ASSERT_NE(nullptr, c.group(PGI_KEY_EXE_NAME)) << label;
        // The executable is the same for unrelated Java programs; if it counted, it would take
        // part in telling groups apart next to the main class or jar.
        EXPECT_EQ(1, c.group(PGI_KEY_EXE_NAME)->ignored) << label;
    }
}

// Checks that the Hybris directories are reported on the node without counting towards its
// identity, and that injection rules can test JVM properties of a process the Java detector has
// handled.
TEST(JavaDetectionTest, hybrisItemsAndPropertyRules) {
    // Rule 7 asks for the property app.name to equal shop; both Java processes below are measured
    // against it.
    SettingsHolder holder("[general]\ninjectionRules 7::EXCLUDE:EQUALS,PROPERTY app.name,shop\n");
    Classified c(JAVA_BINARY,
                 {"java", "-DHYBRIS_CONFIG_DIR=/h/config", "-DHYBRIS_BIN_DIR=/h/bin", "-Dapp.name=shop", "Main"}, {},
                 "/", holder.settings);
    EXPECT_EQ("/h/config", c.nodeValue(PGI_KEY_HYBRIS_CONFIG_DIR));
    // Ignored means the directory is reported but not hashed, unlike the items listed in the
    // detector table.
    EXPECT_EQ(1, c.node(PGI_KEY_HYBRIS_CONFIG_DIR)->ignored);
    EXPECT_EQ(1, c.node(PGI_KEY_HYBRIS_CONFIG_DIR)->isPath);
    EXPECT_EQ("/h/bin", c.nodeValue(PGI_KEY_HYBRIS_BIN_DIR));
    // No HYBRIS_DATA_DIR property was passed, so there must be no item at all, not an item with an
    // empty value.
    EXPECT_EQ(nullptr, c.node(PGI_KEY_HYBRIS_DATA_DIR));
    // The rules run after the detector and still see the JVM properties.
    EXPECT_EQ(1, c.result.ruleMatched);
    EXPECT_EQ(7, c.result.ruleId);
    // Same settings with another property value: this shows that the match above came from the
    // value and not merely from the property being there.
    Classified other(JAVA_BINARY, {"java", "-Dapp.name=other", "Main"}, {}, "/", holder.settings);
    EXPECT_EQ(0, other.result.ruleMatched);
    // Not a Java launcher: the detector stays out.
    Classified notJava("/usr/bin/javac", {"javac", "Main.java"}, {}, "/", nullptr);
    EXPECT_EQ(PGI_TYPE_DEFAULT, notJava.result.processGroupType);
    EXPECT_STREQ("javac", notJava.result.groupName);
}

// Checks the YAML lookup, which hands key pairs to a predicate and returns the scalar it selects,
// and then the replacement of ${NAME:default} references from the process environment.
TEST(JavaDetectionTest, yamlReaderAndReferences) {
    ScratchDirectory dir("pgi-yaml");
    // Selects the top-level entry a. For an entry at that level the second key is null, so the
    // null test keeps an a nested under another key from matching.
    auto top = [](const char* key0, const char* key1) { return key1 == nullptr && std::strcmp(key0, "a") == 0; };
    // Selects c directly below b. key1 is tested first because strcmp must not be given null.
    auto nested = [](const char* key0, const char* key1) {
        return key1 != nullptr && std::strcmp(key0, "b") == 0 && std::strcmp(key1, "c") == 0;
    };
    // One text is searched twice, once for each predicate. Null means nothing may be found: in the
    // x/y row a and c lie one level too deep, and in its b entry c is a sequence element, not a
    // key. Flow style "b: {c: 3}" counts like indented style, and a colon inside quotes stays part
    // of the value.
    const struct {
        const char* text;
        const char* top;
        const char* nested;
    } cases[] = {
        {"a: 1\nb:\n  c: 2\n", "1", "2"},
        {"b: {c: 3}\na: \"quoted: x\"\n", "quoted: x", "3"},
        // Deeper levels and sequences do not count.
        {"x:\n  y:\n    a: no\n    c: no\nb:\n  - c\n  - d\n", nullptr, nullptr},
        {"list:\n  - a: no\nb:\n  d: 1\n  c: 4\n", nullptr, "4"},
        {"a: [unclosed\n", nullptr, nullptr},
        {"", nullptr, nullptr},
    };
    for (const auto& k : cases) {
        // The same file name is overwritten in each round, so both lookups read the current row's
        // text.
        std::string path = dir.write("c.yml", k.text);
        char* value = processgroupid_parseYamlConfig(path.c_str(), top);
        EXPECT_EQ(orNone(k.top), orNone(value)) << k.text;
        // The returned text belongs to the caller and is released with free, which accepts the
        // null returned when nothing was found.
        std::free(value);
        value = processgroupid_parseYamlConfig(path.c_str(), nested);
        EXPECT_EQ(orNone(k.nested), orNone(value)) << k.text;
        std::free(value);
    }
    // Created before the failing read so that it can record the warning the next check looks for.
    RecordingSink sink;
    EXPECT_EQ(nullptr, processgroupid_parseYamlConfig(dir.at("missing.yml").c_str(), top));
    EXPECT_TRUE(sink.has(PGI_LOG_WARNING, "Failed to get size of config file " + dir.at("missing.yml")));

    std::vector<std::string> envText{"CLUSTER=prod", "EMPTY="};
    // The entries point into envText, which therefore has to stay alive and unchanged; the closing
    // null marks the end, as in a real environment block.
    std::vector<char*> env{&envText[0][0], &envText[1][0], nullptr};
    ProcessGroupIdInput input{};
    input.environment = env.data();
    ProcessGroupIdContext context{};
    context.input = &input;
    // The default applies only to a variable that is not set: EMPTY is set to nothing, so
    // "${EMPTY:dev}" gives an empty text and not dev. An unset name without a default disappears,
    // turning "es-${NONE}-x" into "es--x", and a reference that is not closed is copied unchanged.
    const char* references[][2] = {
        {"${CLUSTER:dev}", "prod"},
        {"${NONE:dev}", "dev"},
        {"es-${NONE}-x", "es--x"},
        {"${EMPTY:dev}", ""},
        {"a${CLUSTER}b${CLUSTER}", "aprodbprod"},
        {"${unclosed", "${unclosed"},
        {"plain", "plain"},
    };
    for (const auto& r : references) {
        char output[1024];
        processgroupid_expandReferences(&context, r[0], output, sizeof output);
        EXPECT_STREQ(r[1], output) << r[0];
    }
    std::string longValue(3000, 'x');
    char output[1024];
    processgroupid_expandReferences(&context, ("${NONE:" + longValue + "}").c_str(), output, sizeof output);
    // The 3000-character default is cut to fit the 1024-byte buffer: 1023 characters and the
    // terminator.
    EXPECT_EQ(1023u, std::strlen(output));
}

// Checks which domain and cluster names are taken from config.xml for a given server, and that
// unusual files give partial or empty facts while a file that is not there gives false.
TEST(JavaDetectionTest, weblogicConfigWalk) {
    // Shared by all calls below, so each read has to clear what the previous one left. AdminServer
    // follows s2 in the list and would otherwise still show cluster c2.
    WeblogicDomainFacts facts;
    std::string file = javaData() + "/weblogic/shop_domain/config/config.xml";
    // Server name and expected cluster. A server without a cluster and a name that is not in the
    // file both give an empty cluster, and the read still succeeds.
    const char* servers[][2] = {{"s1", "c1"}, {"s2", "c2"}, {"AdminServer", ""}, {"nobody", ""}};
    for (const auto& s : servers) {
        ASSERT_TRUE(processgroupid_readWeblogicConfig(file.c_str(), s[0], &facts));
        EXPECT_STREQ("shop_domain", facts.domainName);
        EXPECT_STREQ(s[1], facts.clusterName) << s[0];
    }
    ScratchDirectory dir("pgi-weblogic");
    // Another root element, a broken file and an over-long name.
    dir.write("other.xml", "<config><name>x</name><server><name>s1</name><cluster>c</cluster></server></config>");
    ASSERT_TRUE(processgroupid_readWeblogicConfig(dir.at("other.xml").c_str(), "s1", &facts));
    // The file was read, so the call returns true, but names below a root other than domain do not
    // count and the earlier shop_domain must be gone.
    EXPECT_STREQ("", facts.domainName);
    EXPECT_STREQ("", facts.clusterName);
    dir.write("broken.xml", "<domain><name>d</name><server><name>s1</name><cluster>c");
    ASSERT_TRUE(processgroupid_readWeblogicConfig(dir.at("broken.xml").c_str(), "s1", &facts));
    // What was complete before the text broke off is kept; the domain name was already closed at
    // that point.
    EXPECT_STREQ("d", facts.domainName);
    dir.write("long.xml", "<domain><name>" + std::string(300, 'd') + "</name></domain>");
    ASSERT_TRUE(processgroupid_readWeblogicConfig(dir.at("long.xml").c_str(), "s1", &facts));
    // A name of 300 characters is cut to 99 plus the terminator.
    EXPECT_EQ(99u, std::strlen(facts.domainName));
    RecordingSink sink;
    EXPECT_FALSE(processgroupid_readWeblogicConfig(dir.at("none.xml").c_str(), "s1", &facts));
    EXPECT_TRUE(sink.has(PGI_LOG_DEBUG, "Could not find weblogic config file: '" + dir.at("none.xml") + "'"));
}

// Checks the two kinds of TIBCO process: bwengine, whose properties are read from the file given
// by --propFile, and application nodes, whose names are taken from that file's path. Each block
// holds its own process, so results do not mix.
TEST(JavaDetectionTest, tibcoEnginesAndApplicationNodes) {
    // Turns the TIBCO handling on and names two properties for the group; their order here is the
    // order in the expected name "gold eu".
    SettingsHolder on("[general]\nenableTipcoBWGroupCalc on\njavaGroupIdProperties app.tier,app.region\n");
    std::string engine = javaData() + "/tibco/engine.tra";
    {
        Classified c("/opt/tibco/bw/5.13/bin/bwengine", {"bwengine", "--propFile", engine}, {}, "/", on.settings);
        EXPECT_EQ(PGI_TYPE_JAVA, c.result.processGroupType);
        // The group gets just the file name and the node the full path, so engines using an
        // equally named file elsewhere share this group item.
        EXPECT_EQ("engine.tra", c.groupValue(PGI_KEY_TIPCO_BUSINESSWORKS_PROPERTY_FILE));
        EXPECT_EQ(engine, c.nodeValue(PGI_KEY_TIPCO_BUSINESSWORKS_PROPERTY_FILE_PATH));
        // The property file's java.property. entries and -D texts are the properties.
        EXPECT_STREQ("gold eu", c.result.groupName);
        EXPECT_EQ("app.tier=gold", c.groupValue(PGI_KEY_CUSTOM_ENTRY));
    }
    {
        // The expected names are pieces of the path: D1 follows domains, S1 and N1 follow
        // appnodes. The relative path is first joined with the working directory, so ../domains
        // becomes /opt/tibco/bw/6.5/domains, and the part before /bw is the home, /opt/tibco.
        Classified c("/opt/tibco/bw/6.5/bin/bwappnode-linux",
                     {"bwappnode-linux", "--propFile", "../domains/D1/appnodes/S1/N1/config/appnode_config.ini"}, {},
                     "/opt/tibco/bw/6.5/bin", on.settings);
        EXPECT_STREQ("TIBCO BusinessWorks D1 S1", c.result.groupName);
        EXPECT_STREQ("N1", c.result.nodeName);
        EXPECT_EQ("D1", c.groupValue(PGI_KEY_TIBCO_BUSINESSWORKS_DOMAIN_NAME));
        EXPECT_EQ("S1", c.groupValue(PGI_KEY_TIBCO_BUSINESSWORKS_APP_SPACE_NAME));
        EXPECT_EQ("/opt/tibco", c.nodeValue(PGI_KEY_TIBCO_BUSINESSWORKS_HOME));
        EXPECT_EQ("N1", c.nodeValue(PGI_KEY_TIBCO_BUSINESSWORKS_APP_NODE_NAME));
        EXPECT_EQ("/opt/tibco/bw/6.5/domains/D1/appnodes/S1/N1/config/appnode_config.ini",
                  c.nodeValue(PGI_KEY_TIPCO_BUSINESSWORKS_PROPERTY_FILE_PATH));
    }
    {
        RecordingSink sink;
        // The executable is recognised despite its different capitals. This path has an appspaces
        // folder but no domain and no home, so S2 alone completes the name and each missing part
        // is logged as a warning.
        Classified c("/x/BWAppNode-x", {"BWAppNode-x", "--propFile", "/etc/appspaces/S2/a.ini"}, {}, "/", on.settings);
        EXPECT_STREQ("TIBCO BusinessWorks S2", c.result.groupName);
        EXPECT_TRUE(
            sink.has(PGI_LOG_WARNING, "Could not detect 'Domain Name' from property file: /etc/appspaces/S2/a.ini"));
        EXPECT_TRUE(
            sink.has(PGI_LOG_WARNING, "Could not detect 'Tibco Home' from property file: /etc/appspaces/S2/a.ini"));
    }
    {
        Classified c("/opt/tibco/bin/bwengine", {"bwengine"}, {}, "/", on.settings);
        EXPECT_STREQ("TIBCO BusinessWorks", c.result.groupName);
        // With no property file to tell engines apart, the executable has to count; this is the
        // opposite of the Java rows, where it is ignored.
        EXPECT_EQ(0, c.group(PGI_KEY_EXE_NAME)->ignored);
    }
    // The first block's property file again, but without settings: the process is then not treated
    // as TIBCO and is named after its executable.
    Classified off("/opt/tibco/bin/bwengine", {"bwengine", "--propFile", engine}, {}, "/", nullptr);
    EXPECT_EQ(PGI_TYPE_DEFAULT, off.result.processGroupType);
    EXPECT_STREQ("bwengine", off.result.groupName);
}

// Checks that ColdFusion takes its group name from the service name and its JVM properties from a
// jvm.config file, as its own command line carries none.
TEST(JavaDetectionTest, coldFusionServiceAndJvmConfig) {
    ScratchDirectory dir("pgi-coldfusion");
    dir.write("bin/coldfusion", "");
    // Lies in the same folder as the executable, where it is expected to be found. The comment
    // line and the double space test the reading, and -Dapp.name inside java.args becomes the
    // property that names the node cf-shop.
    dir.write("bin/jvm.config", "# ColdFusion JVM\njava.args=-Xmx512m  -Dapp.name=cf-shop -Dx=1\n");
    SettingsHolder holder("[general]\njavaNodeIdProperties app.name\n");
    // The "-starTevent" ending, written with an unusual capital, must be removed from the service
    // name.
    Classified c(dir.at("bin/coldfusion"),
                 {"coldfusion", "-ntservice", "ColdFusion 2021 Application Server-starTevent"}, {}, "/",
                 holder.settings);
    EXPECT_EQ(PGI_TYPE_COLDFUSION, c.result.processGroupType);
    EXPECT_STREQ("ColdFusion 2021 Application Server", c.result.groupName);
    EXPECT_EQ("ColdFusion 2021 Application Server", c.groupValue(PGI_KEY_SERVICE_NAME));
    EXPECT_EQ(dir.at("bin/jvm.config"), c.groupValue(PGI_KEY_COLDFUSION_JVM_CONFIG_FILE));
    EXPECT_EQ("app.name=cf-shop", c.nodeValue(PGI_KEY_CUSTOM_ENTRY));
    EXPECT_STREQ("cf-shop", c.result.nodeName);
    EXPECT_EQ(0, c.group(PGI_KEY_EXE_NAME)->ignored);
    Classified plain("/opt/cf/bin/coldfusion", {"coldfusion", "-ntservice", "Shop"}, {}, "/", nullptr);
    // The product name is put in front only when the service name does not already start with it,
    // as the 2021 service above does.
    EXPECT_STREQ("ColdFusion Shop", plain.result.groupName);
}

namespace {

// Tiny Java programs carrying the application servers' main-class names,
// compiled into a scratch directory: each prints a line and waits for its
// standard input to close.
class JavaPrograms {
public:
    // Keeps a reference only, so the scratch directory has to outlive this object.
    explicit JavaPrograms(ScratchDirectory& dir) : dir_(dir) {}

    // Writes one source file per class and compiles them in a single javac run, returning false if
    // that fails. For weblogic.Server the package is weblogic, the class Server and the file
    // src/weblogic/Server.java, as Java wants a public class in a file of its name. Names need a
    // package: without a dot both parts would be the whole name.
    bool build(const std::vector<std::string>& classes) {
        std::string sources;
        for (const std::string& name : classes) {
            size_t dot = name.rfind('.');
            std::string package = name.substr(0, dot);
            std::string simple = name.substr(dot + 1);
            std::string path = "src/" + name;
            // The .java ending is added after this loop, so its dot is not turned into a slash.
            for (char& ch : path) ch = ch == '.' ? '/' : ch;
            sources += " " + dir_.write(path + ".java",
                                        "package " + package + ";\npublic class " + simple +
                                            " {\n  public static void main(String[] a) throws Exception {\n"
                                            "    System.out.println(\"ready\");\n    System.in.read();\n  }\n}\n");
        }
        return testsupport::runShell("javac -d " + dir_.at("classes") + sources).exitCode == 0;
    }
    // A jar at path (inside the scratch directory) starting mainClass.
    bool jar(const std::string& path, const std::string& mainClass) {
        // The entry point is given to jar with dots but the class file with slashes:
        // org.jboss.modules.Main is stored as org/jboss/modules/Main.class. The class must have
        // been compiled by build first.
        std::string file = mainClass;
        for (char& ch : file) ch = ch == '.' ? '/' : ch;
        std::string target = dir_.at(path);
        // The options c, f and e take the jar's path and then the main class, so these two must
        // stay in this order. -C switches to the classes folder, which keeps the scratch path out
        // of the entry name. The folders made by mkdir are used later too: shop becomes a working
        // directory.
        return testsupport::runShell("mkdir -p \"$(dirname " + target + ")\" && jar cfe " + target + " " + mainClass +
                                     " -C " + dir_.at("classes") + " " + file + ".class")
                   .exitCode == 0;
    }

private:
    ScratchDirectory& dir_;
};

// Limits each JVM to a 48 MB heap, the serial collector and the first compiler level, which keeps
// several short-lived JVMs cheap. Being real options, they also stand in front of the arguments
// the detector has to sort.
const char* const JVM_OPTIONS[] = {"-Xmx48m", "-XX:+UseSerialGC", "-XX:TieredStopAtLevel=1"};

std::vector<std::string> javaCommand(std::vector<std::string> arguments) {
    // The options go in first and "java" afterwards, because each insertion is at the front: the
    // result is java, the options, then the given arguments.
    arguments.insert(arguments.begin(), std::begin(JVM_OPTIONS), std::end(JVM_OPTIONS));
    arguments.insert(arguments.begin(), "java");
    return arguments;
}

// The folder of the JVMs' performance data, at a fixed path in /tmp that the
// test's javac, jar and java leave behind: removed again when they made it.
class PerformanceDataFolder {
public:
    // Must run before the first JVM starts. A folder that already exists may belong to other JVMs
    // of the user, so only one that is absent now is marked for removal.
    PerformanceDataFolder() {
        const struct passwd* user = ::getpwuid(::geteuid());
        // Without an account entry the path stays empty, which also keeps made_ false, so the
        // destructor removes nothing.
        path_ = user != nullptr ? std::string("/tmp/hsperfdata_") + user->pw_name : std::string();
        made_ = !path_.empty() && ::access(path_.c_str(), F_OK) != 0;
    }
    ~PerformanceDataFolder() {
        if (made_) testsupport::runShell("rm -rf " + path_);
    }

private:
    std::string path_;
    bool made_ = false;
};

}  // namespace

// Repeats selected detector rows on processes that really run. The stub classes carry the servers'
// names, so the command lines are genuine while no application server is needed; the arguments
// after the class only matter to the detector.
TEST(JavaDetectionTest, applicationServersInRealJvms) {
    if (access("/usr/bin/javac", X_OK) != 0) GTEST_SKIP() << "the JDK is installed by scripts/install-dependencies.sh";
    // Comes first because javac and jar are JVMs themselves and create the folder. Being the first
    // object, it is also destroyed last, after the programs have been run.
    const PerformanceDataFolder performanceData;
    ScratchDirectory dir("pgi-jvm");
    JavaPrograms programs(dir);
    // One stub class for each main class started below. com.a.Start has none: it is just an
    // argument to the wrapper stub, and the detector takes its name from the command line.
    ASSERT_TRUE(programs.build({"org.apache.catalina.startup.Bootstrap", "weblogic.Server", "org.jboss.modules.Main",
                                "org.tanukisoftware.wrapper.WrapperStartStopApp",
                                "org.apache.maven.surefire.booter.ForkedBooter"}));
    ASSERT_TRUE(programs.jar("wildfly/jboss-modules.jar", "org.jboss.modules.Main"));
    ASSERT_TRUE(programs.jar("shop/target/surefire/surefirebooter20261213.jar",
                             "org.apache.maven.surefire.booter.ForkedBooter"));
    std::string classes = dir.at("classes");
    std::string domain = javaData() + "/weblogic/shop_domain";
    // Holds strings instead of character pointers because many values contain the scratch
    // directory's path, which is known only at run time. The relative catalina.base=tomcat/base
    // must come back as the full path below that directory.
    const struct {
        std::vector<std::string> arguments;
        std::vector<std::string> environment;
        int32_t type;
        std::string groupName;
        std::string nodeName;
        std::vector<std::pair<uint32_t, std::string>> groupItems;
        std::vector<std::pair<uint32_t, std::string>> nodeItems;
    } cases[] = {
        {javaCommand({"-Dcatalina.base=tomcat/base", "-Dcatalina.home=" + dir.at("tomcat"), "-cp", classes,
                      "org.apache.catalina.startup.Bootstrap", "start"}),
         {},
         PGI_TYPE_TOMCAT,
         "base",
         "",
         {{PGI_KEY_CATALINA_BASE, dir.at("tomcat/base")}, {PGI_KEY_CATALINA_HOME, dir.at("tomcat")}},
         {}},
        {javaCommand({"-D[Standalone]", "-Djboss.home.dir=" + dir.at("wildfly"), "-jar",
                      dir.at("wildfly/jboss-modules.jar"), "-mp", dir.at("wildfly/modules"), "org.jboss.as.standalone",
                      "-Djboss.server.base.dir=standalone"}),
         {},
         PGI_TYPE_JBOSS,
         "JBoss standalone wildfly",
         "",
         {{PGI_KEY_JBOSS_MODE, "org.jboss.as.standalone"}, {PGI_KEY_JBOSS_HOME, dir.at("wildfly")}},
         {}},
        {javaCommand({"-Dweblogic.Name=s1", "-cp", classes, "weblogic.Server"}),
         {"DOMAIN_HOME=" + domain},
         PGI_TYPE_WEBLOGIC,
         "WebLogic shop_domain c1",
         "s1",
         {{PGI_KEY_WEBLOGIC_DOMAIN_NAME, "shop_domain"}, {PGI_KEY_WEBLOGIC_CLUSTER_NAME, "c1"}},
         {{PGI_KEY_WEBLOGIC_NAME, "s1"}}},
        {javaCommand({"-Dweblogic.Name=AdminServer", "-Ddomain.home=" + domain, "-cp", classes, "weblogic.Server"}),
         {},
         PGI_TYPE_WEBLOGIC,
         "WebLogic shop_domain AdminServer",
         "",
         {{PGI_KEY_WEBLOGIC_DOMAIN_NAME, "shop_domain"}, {PGI_KEY_WEBLOGIC_NAME, "AdminServer"}},
         {}},
        {javaCommand({"-cp", classes, "org.tanukisoftware.wrapper.WrapperStartStopApp", "com.a.Start", "2", "x", "y",
                      "com.a.Stop"}),
         {},
         PGI_TYPE_JAVA,
         "com.a.Start",
         "",
         {{PGI_KEY_JAVA_MAIN_CLASS, "com.a.Start"}},
         {}},
        {javaCommand({"-jar", "target/surefire/surefirebooter20261213.jar", "x.properties"}),
         {},
         PGI_TYPE_JAVA,
         "surefirebooter20261213.jar",
         "",
         {{PGI_KEY_JAVA_JAR_FILE, "surefirebooter*.jar"}},
         {{PGI_KEY_JAVA_JAR_PATH, dir.at("shop/target/surefire/surefirebooter*.jar")}}},
    };
    std::string java = "/usr/bin/java";
    for (const auto& k : cases) {
        // Only the surefire row ends in x.properties. Its jar is given as target/surefire/...,
        // which exists relative to shop and not to the scratch directory itself, so java could not
        // start it from there.
        std::string workDir = k.arguments.back() == "x.properties" ? dir.at("shop") : dir.path();
        // The checks sit in the callback because that is where the result for the running process
        // is handed over; it uses k by reference within the same round of the loop.
        classifyWhileRunning(java, k.arguments, k.environment, workDir, nullptr, [&](const Classified& c) {
            std::string label = k.arguments.back();
            EXPECT_EQ(k.type, c.result.processGroupType) << label;
            EXPECT_EQ(k.groupName, c.result.groupName) << label;
            EXPECT_EQ(k.nodeName, c.result.nodeName) << label;
            for (const auto& item : k.groupItems) EXPECT_EQ(item.second, c.groupValue(item.first)) << label;
            for (const auto& item : k.nodeItems) EXPECT_EQ(item.second, c.nodeValue(item.first)) << label;
        });
    }
}
