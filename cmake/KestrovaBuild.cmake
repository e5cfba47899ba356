# Compiler flags, sanitizers, ccache and the helpers that every folder uses to
# declare its library.

# ccache keys each compilation by the paths below the checkout (rewritten
# relative to the build directory), not by where the checkout lies, so a second
# clone in another directory hits what the first compiled. With the directory
# out of the key, an object taken from the cache keeps the compilation
# directory of the build that filled it in its debug information. __FILE__
# names a source by its path below the checkout: unity batches include their
# sources by absolute path, which would otherwise put the checkout's place
# into the code (and into every batch's key).
add_compile_options(-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=)
find_program(KESTROVA_CCACHE ccache)
if(KESTROVA_CCACHE)
  set(KESTROVA_CCACHE_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1
    ${KESTROVA_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${KESTROVA_CCACHE_LAUNCHER})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${KESTROVA_CCACHE_LAUNCHER})
endif()

# Unity builds: nearly all of a compilation's time goes to the standard
# library's headers, not to our code, so each target compiles its sources in
# batches (one compilation per batch of files). Files of one target therefore
# share a translation unit: file-local helpers need names unique within the
# target. On by default in plain builds; sanitizer builds compile file by file
# unless asked (scripts/sanitizers.sh says so explicitly).
if(KESTROVA_ASAN OR KESTROVA_TSAN)
  option(KESTROVA_UNITY_BUILD "Compile each target's sources in batches" OFF)
else()
  option(KESTROVA_UNITY_BUILD "Compile each target's sources in batches" ON)
endif()
set(KESTROVA_UNITY_BATCH_SIZE 16 CACHE STRING "Source files per unity batch")
if(KESTROVA_UNITY_BUILD)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${KESTROVA_UNITY_BATCH_SIZE})
endif()

if(KESTROVA_ASAN AND KESTROVA_TSAN)
  message(FATAL_ERROR "KESTROVA_ASAN and KESTROVA_TSAN exclude each other")
endif()
if(KESTROVA_ASAN)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  # GCC's flow analysis under these sanitizers reports uninitialised members
  # inside std::regex and std::function that are set (false positives that
  # -Werror turns into failed builds); the plain build keeps the warning.
  add_compile_options($<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wno-maybe-uninitialized>)
  add_link_options(-fsanitize=address,undefined)
endif()
if(KESTROVA_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Lock discipline, checked while building: each library's sources are compiled
# again by clang with the thread-safety analysis as errors, syntax only
# (scripts/check-thread-safety.py holds the flags), as one build step per
# library in the build's own job pool. The analysis does not depend on the
# sanitizers, so only plain builds run it. The lock rules that need no
# compiler (bare locks, std and Boost opened) are check.locks, before the build.
option(KESTROVA_THREAD_SAFETY_CHECK "Check the lock annotations with clang while building" ON)
set(KESTROVA_RUN_THREAD_SAFETY_CHECK OFF)
if(KESTROVA_THREAD_SAFETY_CHECK AND NOT KESTROVA_ASAN AND NOT KESTROVA_TSAN)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  find_program(KESTROVA_CLANGXX NAMES clang++ clang++-14 REQUIRED)
  set(KESTROVA_RUN_THREAD_SAFETY_CHECK ON)
endif()

# Test programs, the fuzz targets' replay programs and benchmarks link with lld
# where it is installed: a fraction of ld.bfd's time on programs this size.
# The deliverables, the test helpers (tests read their cores and ELF layout as
# a monitored program's) and everything in sanitizer builds keep the system
# linker. Their debug sections are compressed: uncompressed, the fuzz targets
# and benchmarks alone fill some 7 GB of a build directory, more than a CI
# machine may have free (gdb and valgrind read compressed sections).
set(KESTROVA_FAST_LINK_OPTIONS)
if(NOT KESTROVA_ASAN AND NOT KESTROVA_TSAN)
  find_program(KESTROVA_LLD ld.lld)
  if(KESTROVA_LLD)
    set(KESTROVA_FAST_LINK_OPTIONS -fuse-ld=lld)
  endif()
  list(APPEND KESTROVA_FAST_LINK_OPTIONS -Wl,--compress-debug-sections=zlib)
endif()

# -Wformat=2: a format that is no literal must be a function's own format
# parameter (format attribute), so that its callers' arguments are checked too;
# g++ also names a function that hands its format on without one.
set(KESTROVA_WARNINGS -Wall -Wextra -Wshadow -Wformat=2
  $<$<OR:$<COMPILE_LANG_AND_ID:CXX,GNU>,$<COMPILE_LANG_AND_ID:C,GNU>>:-Wsuggest-attribute=format>)
# g++ warns on a class whose field has a type of an anonymous namespace unless
# both lie in the main file; in a batch no source is the main file.
if(KESTROVA_UNITY_BUILD)
  list(APPEND KESTROVA_WARNINGS $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wno-subobject-linkage>)
endif()
if(KESTROVA_WERROR)
  list(APPEND KESTROVA_WARNINGS -Werror)
endif()

# Libraries that are loaded and unloaded again (the technology loader) must
# really leave the process at dlclose: GNU-unique symbols would pin them.
add_compile_options($<$<COMPILE_LANG_AND_ID:CXX,GNU>:-fno-gnu-unique>)

# The one generated header with the build version.
set(KESTROVA_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/BuildVersion.h.in
  ${KESTROVA_GENERATED_DIR}/kestrova/BuildVersion.h @ONLY)

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(APR REQUIRED IMPORTED_TARGET apr-1)

# kestrova_library(<target> [DEPENDS <targets...>])
# A static, position-independent library of every source below src/main/cpp of
# the calling folder; its public headers lie beside the sources.
function(kestrova_library target)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/src/main/cpp/*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/main/cpp/*.c)
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC
    ${CMAKE_CURRENT_SOURCE_DIR}/src/main/cpp
    ${KESTROVA_GENERATED_DIR})
  target_compile_options(${target} PRIVATE ${KESTROVA_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_DEPENDS} Threads::Threads)
  if(KESTROVA_RUN_THREAD_SAFETY_CHECK)
    # Runs again whenever the library is rebuilt (a source or header changed).
    set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}.thread-safety)
    add_custom_command(OUTPUT ${stamp}
      COMMAND ${CMAKE_COMMAND} -E env KESTROVA_CHECK_JOBS=1
        ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/check-thread-safety.py
        ${CMAKE_BINARY_DIR} ${KESTROVA_CLANGXX} ${CMAKE_CURRENT_SOURCE_DIR}/src/main/cpp/
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      DEPENDS ${target} ${PROJECT_SOURCE_DIR}/scripts/check-thread-safety.py
        ${PROJECT_SOURCE_DIR}/scripts/clang_arguments.py
      COMMENT "Checking the lock annotations of ${target}"
      VERBATIM)
    add_custom_target(${target}_thread_safety ALL DEPENDS ${stamp})
  endif()
endfunction()

# The Node.js add-ons, built for each node line (kestrova_node_addon).
include(KestrovaNode)

# kestrova_sources_per_library(<variable>)
# For the calling folder's layout <library target>/<Name>.cpp (bench/, fuzz/):
# the libraries that are built and have sources there in <variable>, each
# one's sources in <variable>_<library>.
function(kestrova_sources_per_library variable)
  set(libraries)
  file(GLOB library_dirs LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(dir IN LISTS library_dirs)
    get_filename_component(library ${dir} NAME)
    if(NOT IS_DIRECTORY ${dir} OR NOT TARGET ${library})
      continue()
    endif()
    file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
    if(sources)
      list(APPEND libraries ${library})
      set(${variable}_${library} ${sources} PARENT_SCOPE)
    endif()
  endforeach()
  set(${variable} ${libraries} PARENT_SCOPE)
endfunction()

# kestrova_programs_per_library(<prefix> [LINK ...] [COMPILE_OPTIONS ...] [LINK_OPTIONS ...]
#                               [PROGRAMS <variable>])
# For the calling folder's layout <library target>/<Name>.cpp (bench/, fuzz/):
# one program <prefix><Name> per source, linked with that library, written to
# ${CMAKE_BINARY_DIR}/<folder>. Folders whose library is not built are skipped.
# PROGRAMS names a variable that receives the programs made.
function(kestrova_programs_per_library prefix)
  cmake_parse_arguments(ARG "" "PROGRAMS" "LINK;COMPILE_OPTIONS;LINK_OPTIONS" ${ARGN})
  set(programs)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  kestrova_sources_per_library(libraries)
  foreach(library IN LISTS libraries)
    foreach(src IN LISTS libraries_${library})
      get_filename_component(stem ${src} NAME_WE)
      set(program ${prefix}${stem})
      add_executable(${program} ${src})
      target_compile_options(${program} PRIVATE ${ARG_COMPILE_OPTIONS})
      target_link_options(${program} PRIVATE ${ARG_LINK_OPTIONS})
      target_link_libraries(${program} PRIVATE ${library} ${ARG_LINK})
      set_target_properties(${program} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/${folder})
      list(APPEND programs ${program})
    endforeach()
  endforeach()
  if(ARG_PROGRAMS)
    set(${ARG_PROGRAMS} ${programs} PARENT_SCOPE)
  endif()
endfunction()
