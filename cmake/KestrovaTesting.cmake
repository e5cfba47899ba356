# Test conventions, so that a folder adds tests without touching CMake files:
#   <folder>/test/*.cpp           one GoogleTest program per folder, label "unit"
#   <folder>/test/slow/*.cpp      one GoogleTest program, label "slow"
#   <folder>/test/helpers/*.cpp   one program per file (fork and multi-process
#                                 helpers that the tests start); not a test itself
#   <folder>/test/*.test.mjs|js   node --test scripts, label "node"
# Tests find their places at run time, never from the compilation (an
# absolute path in a test object would make every other checkout compile it
# again): CTest gives each test the environment of kestrova_test_environment
# below, which testsupport/TestPlaces.h (C++), fuzz/support and testing/node
# read. Every test program and helper links kestrova_test_support
# (testing/support: recording log, scratch directory, child processes, fork
# helpers, places).

find_package(GTest REQUIRED)
include(GoogleTest)
find_program(KESTROVA_NODE node REQUIRED)

set(KESTROVA_TEST_HELPERS_DIR ${CMAKE_BINARY_DIR}/test-helpers)
# The run's scratch folder, TMPDIR of every test: scripts/test.sh empties it
# before the run and fails, naming them, on what tests left in it. Like /tmp
# (tests run programs as other users that make files there).
set(KESTROVA_TEST_TMPDIR ${CMAKE_BINARY_DIR}/test-tmp)
file(MAKE_DIRECTORY ${KESTROVA_TEST_TMPDIR})
execute_process(COMMAND chmod 1777 ${KESTROVA_TEST_TMPDIR} COMMAND_ERROR_IS_FATAL ANY)

# How much longer than in a plain build a test may take in this one: the
# sanitizers' instrumentation costs CPU several times over (two ZIP tests need
# about 50 CPU-seconds each under AddressSanitizer, which a busy machine
# stretched past 300 s). The time limits of tests are the plain build's times
# this; node tests scale their waits by it too (KESTROVA_TEST_TIME_FACTOR,
# nodejs/test/support.js).
set(KESTROVA_TEST_TIME_FACTOR 1)
if(KESTROVA_ASAN OR KESTROVA_TSAN)
  set(KESTROVA_TEST_TIME_FACTOR 4)
endif()

# kestrova_test_environment(<variable>)
# Sets <variable> to the environment (NAME=value list) of a test of the
# calling folder: the build folder (KESTROVA_BINARY_DIR), the checkout
# (KESTROVA_SOURCE_DIR), the folder's fixtures <folder>/test/data
# (KESTROVA_TEST_DATA), the helper programs (KESTROVA_TEST_HELPERS) and the
# run's scratch folder (TMPDIR). At the folder's end its tests get their names
# (_kestrova_name_tests).
function(kestrova_test_environment variable)
  get_property(naming DIRECTORY PROPERTY KESTROVA_NAMES_TESTS)
  if(NOT naming)
    set_property(DIRECTORY PROPERTY KESTROVA_NAMES_TESTS TRUE)
    cmake_language(DEFER CALL _kestrova_name_tests)
  endif()
  set(${variable}
    "KESTROVA_BINARY_DIR=${CMAKE_BINARY_DIR}"
    "KESTROVA_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
    "KESTROVA_TEST_DATA=${CMAKE_CURRENT_SOURCE_DIR}/test/data"
    "KESTROVA_TEST_HELPERS=${KESTROVA_TEST_HELPERS_DIR}"
    "TMPDIR=${KESTROVA_TEST_TMPDIR}"
    "KESTROVA_TEST_TIME_FACTOR=${KESTROVA_TEST_TIME_FACTOR}"
    PARENT_SCOPE)
endfunction()

# Test code (test programs and the fuzz targets' replay programs) is
# optimised for debugging (-Og: a third less compilation than -O1, and the
# warnings that need flow analysis stay) and carries line tables only
# (backtraces still name file and line): its compilation is most of a CI
# build's time, and the code under test keeps the build's own flags.
# Sanitizer builds keep theirs everywhere.
set(KESTROVA_TEST_CODE_OPTIONS)
if(NOT KESTROVA_ASAN AND NOT KESTROVA_TSAN)
  set(KESTROVA_TEST_CODE_OPTIONS $<$<CONFIG:RelWithDebInfo>:-Og> $<$<CONFIG:RelWithDebInfo>:-g1>)
endif()

# Declared here, before any folder declares its tests, rather than with the
# rest of testing/ (which joins the build last).
add_subdirectory(${PROJECT_SOURCE_DIR}/testing/support ${CMAKE_BINARY_DIR}/testing/support)

function(_kestrova_gtest_program name label library)
  cmake_parse_arguments(ARG "" "RESOURCE_LOCK" "SOURCES;DEPENDS" ${ARGN})
  set(extra_properties)
  if(ARG_RESOURCE_LOCK)
    set(extra_properties RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  # Slow programs move gigabytes through real peers (a 4 GiB archive through
  # unzip, long outages): a minute of CPU that a busy 2-core machine may
  # stretch past the unit tests' bound.
  math(EXPR timeout "300 * ${KESTROVA_TEST_TIME_FACTOR}")
  if(label STREQUAL "slow")
    math(EXPR timeout "900 * ${KESTROVA_TEST_TIME_FACTOR}")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${KESTROVA_WARNINGS} ${KESTROVA_TEST_CODE_OPTIONS})
  target_link_options(${name} PRIVATE ${KESTROVA_FAST_LINK_OPTIONS})
  target_link_libraries(${name} PRIVATE ${library} ${ARG_DEPENDS} kestrova_test_support GTest::gmock GTest::gtest_main)
  # Test files are compiled in unity batches like the libraries (GoogleTest's
  # headers are most of each file's compilation), so the file-local names of
  # one test program's files differ. (A precompiled GoogleTest header saved no
  # time with g++ 12: loading it costs what parsing does.)
  # Listing the tests of a big program takes more than the default 5 s under
  # the address sanitizer on a loaded machine.
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS ${label} TIMEOUT ${timeout} ${extra_properties})
  # The places, given to the discovered tests by a file CTest reads after the
  # discovery's own (whose properties would split a list value apart).
  kestrova_test_environment(environment)
  set(places ${CMAKE_CURRENT_BINARY_DIR}/${name}_places.cmake)
  # Each with its own name too (KESTROVA_TEST_NAME, _kestrova_name_tests below).
  file(CONFIGURE OUTPUT ${places} CONTENT "set(@name@_environment [==[@environment@]==])
foreach(test IN LISTS @name@_TESTS)
  set_tests_properties(\${test} PROPERTIES ENVIRONMENT \"\${@name@_environment};KESTROVA_TEST_NAME=\${test}\")
endforeach()
" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${places})
endfunction()

# kestrova_add_tests(<library> [DEPENDS <extra libraries>] [RESOURCE_LOCK <name>])
# RESOURCE_LOCK: the folder's tests never run at the same time as each other
# (for programs that see each other's processes system-wide).
function(kestrova_add_tests library)
  cmake_parse_arguments(ARG "" "RESOURCE_LOCK" "DEPENDS" ${ARGN})
  set(testdir ${CMAKE_CURRENT_SOURCE_DIR}/test)

  file(GLOB helper_sources CONFIGURE_DEPENDS ${testdir}/helpers/*.cpp)
  set(helper_targets)
  foreach(src IN LISTS helper_sources)
    get_filename_component(stem ${src} NAME_WE)
    add_executable(${stem} ${src})
    # Helpers are built as the deliverables are: tests read their cores,
    # stacks and ELF layout as they would read a monitored program's.
    target_compile_options(${stem} PRIVATE ${KESTROVA_WARNINGS})
    target_link_libraries(${stem} PRIVATE ${library} ${ARG_DEPENDS} kestrova_test_support)
    set_target_properties(${stem} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${KESTROVA_TEST_HELPERS_DIR})
    list(APPEND helper_targets ${stem})
  endforeach()

  file(GLOB unit_sources CONFIGURE_DEPENDS ${testdir}/*.cpp)
  if(unit_sources)
    _kestrova_gtest_program(${library}_tests unit ${library}
      SOURCES ${unit_sources} DEPENDS ${ARG_DEPENDS} RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
    if(helper_targets)
      add_dependencies(${library}_tests ${helper_targets})
    endif()
  endif()

  file(GLOB slow_sources CONFIGURE_DEPENDS ${testdir}/slow/*.cpp)
  if(slow_sources)
    _kestrova_gtest_program(${library}_slow_tests slow ${library}
      SOURCES ${slow_sources} DEPENDS ${ARG_DEPENDS} RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
    if(helper_targets)
      add_dependencies(${library}_slow_tests ${helper_targets})
    endif()
  endif()
endfunction()

# _kestrova_node_test(<name> <line> <environment> <arguments...>)
# One test that runs node with the arguments in the calling folder's test/:
# the system's node (label node) or, with a line, that line's node (named
# node<line>.<name>, labels node and node<line>; cmake/KestrovaNode.cmake).
# node itself is not instrumented: under ThreadSanitizer its own threads would
# be reported, so node tests run only in plain and AddressSanitizer builds,
# where the sanitizer runtime is preloaded into node (and only into node:
# testing/node/sanitizer-preload.js keeps it from the other programs that
# the tests start). Each test and what it starts get a TMPDIR of their own
# (testing/node/own-tmpdir.js), and the file's time limit (KESTROVA_TEST_LIMIT,
# seconds: 300, or the caller's node_test_seconds), near which
# testing/node/test.js fails a test still running, by its name, before CTest
# ends the whole file. A `node --test` script also gets node's own
# --test-timeout a little later (on node 24 every test's bound, hooks and
# subtests too; node 20 and 22 apply it to the file's process as a whole).
function(_kestrova_node_test name line environment)
  if(KESTROVA_TSAN)
    return()
  endif()
  set(sanitizer_environment)
  if(KESTROVA_ASAN)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
      OUTPUT_VARIABLE asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libubsan.so
      OUTPUT_VARIABLE ubsan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(sanitizer_environment "LD_PRELOAD=${asan_runtime}:${ubsan_runtime}" "ASAN_OPTIONS=detect_leaks=0"
      "NODE_OPTIONS=--require=${PROJECT_SOURCE_DIR}/testing/node/sanitizer-preload.js")
  endif()
  set(node ${KESTROVA_NODE})
  set(labels node)
  if(line)
    set(node ${KESTROVA_NODE${line}_PROGRAM})
    set(name node${line}.${name})
    list(APPEND labels node${line})
  endif()
  set(seconds 300)
  if(node_test_seconds)
    set(seconds ${node_test_seconds})
  endif()
  math(EXPR timeout "${seconds} * ${KESTROVA_TEST_TIME_FACTOR}")
  set(arguments ${ARGN})
  if("--test" IN_LIST arguments)
    math(EXPR node_timeout "${timeout} * 950")
    list(TRANSFORM arguments REPLACE "^--test$" "--test;--test-timeout=${node_timeout}")
  endif()
  add_test(NAME ${name}
    COMMAND ${node} --require=${PROJECT_SOURCE_DIR}/testing/node/own-tmpdir.js ${arguments}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/test)
  kestrova_test_environment(places)
  set_tests_properties(${name} PROPERTIES
    LABELS "${labels}" TIMEOUT ${timeout}
    ENVIRONMENT "${environment};${sanitizer_environment};${places};KESTROVA_TEST_LIMIT=${timeout}")
endfunction()

# kestrova_add_node_tests(<label prefix> ENVIRONMENT <NAME=value...> [LINE <line>] [SCRIPTS <names...>]
#                         [PARTS <name>=<count>...] [LIMITS <name>=<seconds>...])
# Registers every test/*.test.js|mjs|cjs of the calling folder (with SCRIPTS,
# those named, without .test.js) as one `node --test` run each, under the
# system's node or under the node of LINE. A script of PARTS runs as <count>
# entries <prefix>.<name>.<k>, each its share of the script's tests (those
# whose tests take minutes each on a busy machine; testing/node/parts.js). A
# script of LIMITS has that time limit rather than 300 s (times the
# sanitizers' factor).
function(kestrova_add_node_tests prefix)
  cmake_parse_arguments(ARG "" "LINE" "ENVIRONMENT;SCRIPTS;PARTS;LIMITS" ${ARGN})
  file(GLOB scripts CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/test/*.test.js
    ${CMAKE_CURRENT_SOURCE_DIR}/test/*.test.mjs
    ${CMAKE_CURRENT_SOURCE_DIR}/test/*.test.cjs)
  set(named ${ARG_SCRIPTS})
  foreach(script IN LISTS scripts)
    get_filename_component(stem ${script} NAME_WE)
    if(ARG_SCRIPTS)
      if(NOT stem IN_LIST ARG_SCRIPTS)
        continue()
      endif()
      list(REMOVE_ITEM named ${stem})
    endif()
    set(node_test_seconds ${ARG_LIMITS})
    list(FILTER node_test_seconds INCLUDE REGEX "^${stem}=")
    list(TRANSFORM node_test_seconds REPLACE "^${stem}=" "")
    set(parts ${ARG_PARTS})
    list(FILTER parts INCLUDE REGEX "^${stem}=")
    if(parts)
      string(REPLACE "${stem}=" "" count "${parts}")
      foreach(part RANGE 1 ${count})
        _kestrova_node_test(${prefix}.${stem}.${part} "${ARG_LINE}"
          "${ARG_ENVIRONMENT};KESTROVA_TEST_PART=${part}/${count}" --test ${script})
      endforeach()
    else()
      _kestrova_node_test(${prefix}.${stem} "${ARG_LINE}" "${ARG_ENVIRONMENT}" --test ${script})
    endif()
  endforeach()
  if(named)
    message(FATAL_ERROR "kestrova_add_node_tests: no test script for ${named}")
  endif()
endfunction()

# kestrova_add_node_program_test(<name> [LINE <line>] ENVIRONMENT <NAME=value...> ARGUMENTS <arguments...>)
# A node program that ends with status 0 on success, run as a test like the
# node tests above.
function(kestrova_add_node_program_test name)
  cmake_parse_arguments(ARG "" "LINE" "ENVIRONMENT;ARGUMENTS" ${ARGN})
  _kestrova_node_test(${name} "${ARG_LINE}" "${ARG_ENVIRONMENT}" ${ARG_ARGUMENTS})
endfunction()

# Every test of a folder that declares tests gets its name in its environment
# (KESTROVA_TEST_NAME), which what it starts inherits: scripts/test-stage.py
# names the test of a process left alive when the test stage ends. Called at
# the end of the folder (kestrova_test_environment defers it); the GoogleTest
# programs' tests, known only as CTest runs, get theirs from their places file.
function(_kestrova_name_tests)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "KESTROVA_TEST_NAME=${test}")
  endforeach()
endfunction()

# The source checks below need nothing built: they carry the label "check",
# which scripts/test.sh runs right after configuring, before the build, so
# that a style or layer break fails in seconds; its full run after the build
# leaves them out.

find_package(Python3 REQUIRED COMPONENTS Interpreter)

# kestrova_add_check(<name> <script> [<argument>...] [ENVIRONMENT <variable=value>...])
# A source check of the label "check": scripts/<script> run by Python over the
# arguments given, else over the checkout.
function(kestrova_add_check name script)
  cmake_parse_arguments(PARSE_ARGV 2 check "" "" "ENVIRONMENT")
  set(arguments ${check_UNPARSED_ARGUMENTS})
  if(NOT arguments)
    set(arguments ${PROJECT_SOURCE_DIR})
  endif()
  add_test(NAME ${name} COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/scripts/${script} ${arguments})
  set_tests_properties(${name} PROPERTIES LABELS check)
  if(check_ENVIRONMENT)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${check_ENVIRONMENT}")
  endif()
endfunction()

# Lower layers never include higher ones: scripts/check-layers.py holds the
# table of which folder may include which.
kestrova_add_check(layers.includes check-layers.py)

# Run output (logs, profiles, ctest's Testing/) never enters git: no tracked
# file may match .gitignore. Skipped outside a git checkout.
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS ${PROJECT_SOURCE_DIR}/.git)
  add_test(NAME check.noTrackedRunOutput
    COMMAND sh -c "out=$(\"$0\" -C \"$1\" ls-files -ci --exclude-standard) || exit 1; [ -z \"$out\" ] || { printf 'tracked but ignored:\\n%s\\n' \"$out\"; exit 1; }"
      ${GIT_EXECUTABLE} ${PROJECT_SOURCE_DIR})
  set_tests_properties(check.noTrackedRunOutput PROPERTIES LABELS check)
endif()

# The written style: every tracked C/C++ file in the layout of .clang-format.
if(GIT_FOUND AND EXISTS ${PROJECT_SOURCE_DIR}/.git)
  find_program(KESTROVA_CLANG_FORMAT clang-format REQUIRED)
  add_test(NAME check.format COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-format.sh ${PROJECT_SOURCE_DIR})
  set_tests_properties(check.format PROPERTIES LABELS check ENVIRONMENT "CLANG_FORMAT=${KESTROVA_CLANG_FORMAT}")
endif()

# The naming rules of STYLE.md (members, functions, types, test hooks) over
# universal-ctags' tags of the sources: no compilation, a few seconds.
find_program(KESTROVA_CTAGS ctags REQUIRED)
kestrova_add_check(check.naming check-naming.py ENVIRONMENT CTAGS=${KESTROVA_CTAGS})

# Locks the analysis cannot see (bare standard, Boost, pthread and APR locks,
# std or Boost opened by a using-directive or an alias, private guards,
# unnamed locks), from the text alone: scripts/check-locks.py. The analysis
# itself is a build step (scripts/check-thread-safety.py).
kestrova_add_check(check.locks check-locks.py)

# All formatted text goes through the one formatter that reads C's length
# modifiers: scripts/check-format-calls.py rejects direct calls of APR's printf.
kestrova_add_check(layers.formatCalls check-format-calls.py)

# Documented condition texts are written out (the *_TEXT checks), never taken
# from the code's spelling: scripts/check-condition-texts.py.
kestrova_add_check(layers.conditionTexts check-condition-texts.py)

# No compilation defines a macro holding the checkout's or the build folder's
# path (tests find their places at run time): such a path in an object makes
# another checkout compile it again (scripts/check-compile-paths.py reads the
# compile commands that configuring writes).
kestrova_add_check(check.compilePaths check-compile-paths.py ${CMAKE_BINARY_DIR})

# Every difference between the node lines stands in one header
# (nodejs/.../NiNodeLines.h): scripts/check-node-lines.py refuses a node or V8
# version test elsewhere, and a V8 name whose form differs between the lines,
# so a missing guard fails here, not in one line's add-on after the build.
kestrova_add_check(check.nodeLines check-node-lines.py)

# Inputs that found faults are seeds of their targets, so the fuzz replays run
# them: every file of the findings directory beside the checkout, where there
# is one, stands in fuzz/corpus/ (scripts/check-fuzz-findings.py).
set(KESTROVA_FUZZ_FINDINGS ${PROJECT_SOURCE_DIR}/../shared/fuzz-findings CACHE PATH
  "Inputs found by fuzzing that must be seeds of their targets")
if(IS_DIRECTORY ${KESTROVA_FUZZ_FINDINGS})
  kestrova_add_check(check.fuzzFindings check-fuzz-findings.py ${KESTROVA_FUZZ_FINDINGS} ${PROJECT_SOURCE_DIR})
endif()

# The crash-dump program creates and writes files only through its one
# budgeted writer (dumpproc/base/RunFile.h): scripts/check-dump-writes.py reads
# here what only the text shows (open flags, system calls, mappings); the
# build reads the calls of the program's objects (dumpproc/CMakeLists.txt).
kestrova_add_check(check.dumpWrites check-dump-writes.py)

# Every rule of the checks above broken once on purpose (scripts/test-checks.py,
# a table of plants): each must fail with file, line and remedy; so must the
# compiler on a planted table row and a kind without its case, and the write
# check on planted objects.
kestrova_test_environment(places)
kestrova_add_check(check.checks test-checks.py ${CMAKE_BINARY_DIR} ENVIRONMENT CTAGS=${KESTROVA_CTAGS} ${places})
