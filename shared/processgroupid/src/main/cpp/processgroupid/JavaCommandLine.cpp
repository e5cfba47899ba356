// The Java command-line parser: which jar, module or main class a Java
// launcher starts, with which JVM and application arguments, and what the
// common launcher wrappers (Tanuki service wrapper, Maven's classworlds)
// really start.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "processgroupid/Detectors.h"
#include "processgroupid/JavaDetection.h"
#include "processgroupid/PgiUtil.h"

namespace processgroupid {

namespace {

// These options take the following argument as their value. They are consulted only for jsvc;
// without them, the user name after -user would be mistaken for the main class.
const char* const JSVC_OPTIONS_WITH_VALUE[] = {"-jvm",  "-user",     "-java-home", "-home",    "-cwd",
                                               "-wait", "-procname", "-pidfile",   "-errfile", "-outfile"};

bool equalsAny(const char* text, const char* const* options, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (std::strcmp(text, options[i]) == 0) return true;
    }
    return false;
}

// A NULL-terminated copy of count pointers.
char** copyArguments(char* const* arguments, size_t count) {
    char** copy = static_cast<char**>(std::malloc((count + 1) * sizeof(char*)));
    if (copy == nullptr) return nullptr;
    for (size_t i = 0; i < count; ++i) copy[i] = arguments[i];
    copy[count] = nullptr;
    return copy;
}

// Takes ownership of block, whatever the outcome: it is either listed for
// processgroupid_freeJavaCommandLine or freed at once. After false the caller must not use the
// pointer again. Null is accepted, so an allocation can be passed on unchecked.
bool keep(JavaCommandLine* commandLine, void* block) {
    if (block == nullptr) return false;
    if (commandLine->releaseCount == PGI_JAVA_RELEASE_LIST_SIZE) {
        std::free(block);
        return false;
    }
    commandLine->releaseList[commandLine->releaseCount++] = block;
    return true;
}

// Moves the terminating null pointer along, hence the + 1: dropping 1 of 3 arguments moves 3
// pointers. count must not exceed appArgCount. Only pointers are moved; the strings belong to the
// input.
void dropFirstAppArguments(JavaCommandLine* commandLine, size_t count) {
    std::memmove(commandLine->appArgs, commandLine->appArgs + count,
                 (commandLine->appArgCount - count + 1) * sizeof(char*));
    commandLine->appArgCount -= count;
}

// "main is <class> from <realm>" in the classworlds configuration.
void readClassworldsMainClass(const ProcessGroupIdContext* context, JavaCommandLine* commandLine) {
    const char* conf = pgiutil_findArgWithPrefix(commandLine->jvmArgs, "-Dclassworlds.conf=");
    if (conf == nullptr) return;
    char joined[PGIUTIL_PATH_SIZE];
    // A relative configuration path is resolved against the working directory of the examined
    // process, not of this one, and then placed under its root.
    pgiutil_joinPath(conf, context->input->workDir, joined, sizeof joined);
    char path[PGIUTIL_PATH_SIZE + 100];
    processgroupid_pathUnderRoot(context, joined, path, sizeof path);
    std::FILE* file = pgiutil_openRegularStream(path);
    if (file == nullptr) return;
    // Read in pieces: the rest of a line longer than a piece is skipped, as
    // only its first 100 characters count.
    char line[4096];
    bool lineStart = true;
    while (::ftello(file) <= PGIUTIL_WHOLE_FILE_LIMIT && std::fgets(line, sizeof line, file) != nullptr) {
        const bool starts = lineStart;
        lineStart = std::strchr(line, '\n') != nullptr;
        // This piece continues a long line, so a "main is" at its beginning would not be at the
        // start of a line.
        if (!starts) continue;
        if (std::strlen(line) > 100) line[100] = '\0';
        char* text = pgiutil_trim(line);
        if (std::strncmp(text, "main is", 7) != 0) continue;
        // "main is org.example.Main from app" is cut at "from" and trimmed to "org.example.Main".
        char* from = std::strstr(text + 7, "from");
        if (from != nullptr) *from = '\0';
        char* mainClass = strdup(pgiutil_trim(text + 7));
        // If the copy can't be made or kept, mainClass goes on naming the launcher.
        if (keep(commandLine, mainClass)) commandLine->mainClass = mainClass;
        break;
    }
    std::fclose(file);
}

// Replaces a known launcher class by what it starts, and removes the launcher's own arguments from
// appArgs. It peels off one layer, without examining the class it finds. A start with -jar or a
// module has no mainClass and is left alone.
void unwrapLaunchers(const ProcessGroupIdContext* context, JavaCommandLine* commandLine) {
    const char* mainClass = commandLine->mainClass;
    if (mainClass == nullptr) return;
    size_t count = commandLine->appArgCount;
    if (std::strcmp(mainClass, "org.tanukisoftware.wrapper.WrapperSimpleApp") == 0 && count >= 1) {
        commandLine->mainClass = commandLine->appArgs[0];
        dropFirstAppArguments(commandLine, 1);
    } else if (std::strcmp(mainClass, "org.tanukisoftware.wrapper.WrapperStartStopApp") == 0 && count >= 2) {
        // Start class, its argument count, its arguments, then the stop class.
        char* end = nullptr;
        long startCount = std::strtol(commandLine->appArgs[1], &end, 10);
        // The strict comparison demands at least one argument after the start arguments, the stop
        // class. With Start 2 a b Stop, count is 5 and 2 < 3 holds; after dropping two, the list
        // is a b Stop, and cutting it at index 2 leaves a b.
        if (startCount >= 0 && static_cast<size_t>(startCount) < count - 2) {
            commandLine->mainClass = commandLine->appArgs[0];
            dropFirstAppArguments(commandLine, 2);
            commandLine->appArgs[startCount] = nullptr;
            commandLine->appArgCount = static_cast<size_t>(startCount);
        }
    } else if (std::strcmp(mainClass, "org.tanukisoftware.wrapper.WrapperJarApp") == 0 && count >= 1) {
        // The wrapper starts a jar, so the result takes the same form as for java -jar: jarPath
        // and jarFile set, mainClass null.
        commandLine->mainClass = nullptr;
        commandLine->jarPath = commandLine->appArgs[0];
        commandLine->jarFile = pgiutil_baseName(commandLine->jarPath);
        dropFirstAppArguments(commandLine, 1);
    } else if (std::strcmp(mainClass, "org.codehaus.plexus.classworlds.launcher.Launcher") == 0 ||
               std::strcmp(mainClass, "org.codehaus.classworlds.Launcher") == 0) {
        readClassworldsMainClass(context, commandLine);
    }
}

}  // namespace

// Judges by the file name after links are resolved within the process's root, so a link with
// another name that leads to java is recognised. If the path can't be resolved, its own last part
// is used.
bool processgroupid_isJavaExecutable(const ProcessGroupIdContext* context) {
    char resolved[PGIUTIL_PATH_SIZE];
    const char* path = context->input->exePath;
    if (pgiutil_realPathUnderRoot(context->rootPrefix, "/", path, resolved) != nullptr) path = resolved;
    const char* name = pgiutil_baseName(path);
    return std::strcmp(name, "java") == 0 || std::strcmp(name, "jsvc") == 0 || std::strcmp(name, "gij") == 0 ||
           pgiutil_startsWithIgnoreCase(name, "jsvc.") || std::strcmp(name, "javaljs") == 0;
}

// Finds the first argument that is neither an option nor an option's value; what precedes it goes
// to the JVM, what follows to the application. In java -cp lib.jar -Xmx1g -jar app.jar run, start
// is 5, giving 4 JVM arguments and 1 application argument. The strings are borrowed from
// context->input, which must outlive commandLine; the pointer arrays are owned by it.
bool processgroupid_parseJavaCommandLine(const ProcessGroupIdContext* context, JavaCommandLine* commandLine) {
    std::memset(commandLine, 0, sizeof *commandLine);
    char* const* arguments = context->input->commandLine;
    if (arguments == nullptr || arguments[0] == nullptr) return false;
    bool jsvc = std::strncmp(pgiutil_baseName(context->input->exePath), "jsvc", 4) == 0;
    enum { MAIN_CLASS, JAR, MODULE } kind = MAIN_CLASS;
    size_t start = 0;
    for (size_t i = 1; arguments[i] != nullptr; ++i) {
        const char* a = arguments[i];
        const char* next = arguments[i + 1];
        if (std::strcmp(a, "-classpath") == 0 || std::strcmp(a, "-cp") == 0 || std::strcmp(a, "--class-path") == 0) {
            commandLine->classPath = next;
        } else if (std::strcmp(a, "--module-path") == 0 || std::strcmp(a, "-p") == 0) {
            commandLine->modulePath = next;
        } else if (std::strcmp(a, "--upgrade-module-path") == 0 || std::strcmp(a, "--add-modules") == 0 ||
                   (jsvc && equalsAny(a, JSVC_OPTIONS_WITH_VALUE,
                                      sizeof JSVC_OPTIONS_WITH_VALUE / sizeof JSVC_OPTIONS_WITH_VALUE[0]))) {
        } else {
            // -jar and -m only set the kind and don't consume their value: it has no leading dash,
            // so the loop stops at it as the thing started.
            if (std::strcmp(a, "-jar") == 0) kind = JAR;
            if (std::strcmp(a, "--module") == 0 || std::strcmp(a, "-m") == 0) kind = MODULE;
            if (a[0] != '-') {
                start = i;
                break;
            }
            continue;
        }
        // The option consumed the next argument.
        if (next == nullptr) break;
        ++i;
    }
    // The scan begins at 1, so 0 can only mean that nothing to start was found, as in java
    // -version.
    if (start == 0) return false;
    const char* started = arguments[start];
    if (kind == JAR) {
        commandLine->jarPath = started;
        commandLine->jarFile = pgiutil_baseName(started);
    } else if (kind == MODULE) {
        commandLine->mainModule = started;
    } else {
        commandLine->mainClass = started;
    }
    size_t appCount = 0;
    while (arguments[start + 1 + appCount] != nullptr) ++appCount;
    commandLine->jvmArgs = copyArguments(arguments + 1, start - 1);
    commandLine->appArgs = copyArguments(arguments + start + 1, appCount);
    if (!keep(commandLine, commandLine->jvmArgs) || !keep(commandLine, commandLine->appArgs)) {
        processgroupid_freeJavaCommandLine(commandLine);
        return false;
    }
    // The counts must be set before unwrapLaunchers, which checks and changes appArgCount.
    commandLine->jvmArgCount = start - 1;
    commandLine->appArgCount = appCount;
    unwrapLaunchers(context, commandLine);
    return true;
}

// Frees the blocks in the release list, not the borrowed strings. The zeroing drops pointers into
// them, and a second call finds an empty list. The structure must have been parsed or zeroed
// before.
void processgroupid_freeJavaCommandLine(JavaCommandLine* commandLine) {
    for (size_t i = 0; i < commandLine->releaseCount; ++i) std::free(commandLine->releaseList[i]);
    std::memset(commandLine, 0, sizeof *commandLine);
}

bool processgroupid_lookupJvmProperty(const ProcessGroupIdContext* context, const char* name, char* output,
                                      size_t size) {
    char* const* arguments = context->propertyArguments;
    if (arguments == nullptr || name == nullptr) return false;
    size_t nameLength = std::strlen(name);
    for (size_t i = 0; arguments[i] != nullptr; ++i) {
        const char* a = arguments[i];
        // Testing for '=' right after the name rejects longer names: "app" does not match
        // -Dapplication=x. In -Dapp=x, '=' is at index 5 and the value starts at 6, which is 3 +
        // nameLength.
        if (std::strncmp(a, "-D", 2) == 0 && std::strncmp(a + 2, name, nameLength) == 0 && a[2 + nameLength] == '=') {
            pgiutil_copyString(output, a + 3 + nameLength, size);
            return true;
        }
    }
    return false;
}

// Hands block over to the context in the way keep does for a command line: when the scratch array
// is full the block is freed, so it must not be used after false.
bool processgroupid_keepScratch(ProcessGroupIdContext* context, void* block) {
    if (block == nullptr) return false;
    if (context->scratchCount == sizeof context->scratch / sizeof context->scratch[0]) {
        std::free(block);
        return false;
    }
    context->scratch[context->scratchCount++] = block;
    return true;
}

}  // namespace processgroupid
