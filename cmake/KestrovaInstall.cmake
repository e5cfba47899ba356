# The installed agent: one folder (the agent's home) that holds, for every node
# line built, what an application needs to start traced:
#
#   agent/installer.version                        the build version
#   agent/lib64/libkestrovaloader.so               the technology loader
#   agent/lib64/kestrovadumpproc                   the crash-dump program
#   agent/lib64/nodejs/<module version>/           the loader and agent add-ons of one node line
#   agent/conf/runtime/default/nodejs/binary<module version>_linux-x86-64
#                                                  the path file naming that line's agent add-on
#   agent/conf/vemorserver.pem                     the CA file: a link to the system's trust bundle
#   nodejs/preload.js, agent.js, installation.js   node --require <home>/nodejs/preload.js app.js
#   nodejs/package.json                            CommonJS, whatever a package.json above the home says
#
# A line is known by its module version (process.versions.modules), which is
# also the technology version the preload hands the technology loader, so the
# loader picks the agent add-on of the node that runs. The agent finds its
# home above the "agent/" folder of its own path, and the path files name the
# add-ons relative to the home, so a home copied elsewhere runs its own.
#
# `cmake --install <build> --prefix <home>` installs it; every build also lays
# it out in <build>/home (the checkout's preload starts from there). Each file
# is installed into agent/.staged first and renamed into place from there, so
# an application starting during an install over a home reads every file
# whole, the earlier one or the new one.

set(KESTROVA_HOME_COMPONENT kestrova)
# Only what changed is named, here and when the build folder's copy is made.
set(CMAKE_INSTALL_MESSAGE LAZY)

# _kestrova_module_version(<include dir> <variable>)
function(_kestrova_module_version include_dir variable)
  file(STRINGS ${include_dir}/node_version.h line REGEX "^#define NODE_MODULE_VERSION [0-9]+")
  string(REGEX REPLACE ".* ([0-9]+)$" "\\1" version "${line}")
  set(${variable} ${version} PARENT_SCOPE)
endfunction()

# Folders made by the install are writable by their owner alone, whatever the
# umask: the start refuses a chain that others may write.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
  WORLD_READ WORLD_EXECUTE)

# What follows installs into the stage; the home's path is kestrova_home.
install(CODE "
  get_filename_component(kestrova_home \"\${CMAKE_INSTALL_PREFIX}\" ABSOLUTE)
  set(CMAKE_INSTALL_PREFIX \"\${kestrova_home}/agent/.staged\")
  file(REMOVE_RECURSE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")"
  COMPONENT ${KESTROVA_HOME_COMPONENT})

set(home_targets kestrovaloader kestrovadumpproc)
install(TARGETS kestrovaloader LIBRARY DESTINATION agent/lib64 COMPONENT ${KESTROVA_HOME_COMPONENT})
install(TARGETS kestrovadumpproc RUNTIME DESTINATION agent/lib64 COMPONENT ${KESTROVA_HOME_COMPONENT})
install(FILES ${PROJECT_SOURCE_DIR}/nodejs/harness/preload.js ${PROJECT_SOURCE_DIR}/nodejs/harness/agent.js
  ${PROJECT_SOURCE_DIR}/nodejs/harness/installation.js ${PROJECT_SOURCE_DIR}/nodejs/harness/package.json
  DESTINATION nodejs COMPONENT ${KESTROVA_HOME_COMPONENT})

set(installed_versions)
foreach(line "" ${KESTROVA_NODE_LINES})
  set(include_dir ${KESTROVA_NODE_INCLUDE_DIR})
  if(line)
    set(include_dir ${KESTROVA_NODE${line}_INCLUDE_DIR})
  endif()
  _kestrova_module_version(${include_dir} module_version)
  # A further line that is the main one's node already comes with the main add-ons.
  if(module_version IN_LIST installed_versions)
    continue()
  endif()
  list(APPEND installed_versions ${module_version})
  kestrova_line_target(agent_addon kestrova_nodejs_addon "${line}")
  kestrova_line_target(loader_addon kestrova_nodeloader_addon "${line}")
  list(APPEND home_targets ${agent_addon} ${loader_addon})
  install(TARGETS ${agent_addon} ${loader_addon} LIBRARY DESTINATION agent/lib64/nodejs/${module_version}
    COMPONENT ${KESTROVA_HOME_COMPONENT})
  # The path file names the add-on relative to the home (the loader tries the
  # storage directory first, then the home).
  set(path_file ${CMAKE_BINARY_DIR}/path-files/binary${module_version}_linux-x86-64)
  file(WRITE ${path_file} "agent/lib64/nodejs/${module_version}/libkestrovanode_48.node\n")
  install(FILES ${path_file} DESTINATION agent/conf/runtime/default/nodejs COMPONENT ${KESTROVA_HOME_COMPONENT})
endforeach()
# (Not in the build folder's root: a program one folder below it, as the test
# programs are, takes that root for its install root and would read it.)
file(WRITE ${CMAKE_BINARY_DIR}/home-files/installer.version
  "${KESTROVA_VERSION_MAJOR}.${KESTROVA_VERSION_MINOR}.${KESTROVA_VERSION_REVISION}.${KESTROVA_VERSION_TIMESTAMP}\n")
install(FILES ${CMAKE_BINARY_DIR}/home-files/installer.version DESTINATION agent
  COMPONENT ${KESTROVA_HOME_COMPONENT})

# The CA file the agent checks the server against unless cainfo names another:
# a link to the system's trust bundle, so the home trusts what the machine
# trusts as the machine's trust changes. The bundle decides whom the agent
# believes, so it must be root's alone (the install checks it and its folders).
set(KESTROVA_TRUST_BUNDLE /etc/ssl/certs/ca-certificates.crt CACHE FILEPATH
  "The system's trust bundle, which the home's CA file links to")
install(CODE "
  include(${PROJECT_SOURCE_DIR}/cmake/KestrovaHomeCheck.cmake)
  kestrova_check_root_only(\"${KESTROVA_TRUST_BUNDLE}\")
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/agent/conf\")
  file(CREATE_LINK \"${KESTROVA_TRUST_BUNDLE}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/agent/conf/vemorserver.pem\"
    SYMBOLIC)"
  COMPONENT ${KESTROVA_HOME_COMPONENT})

# From the stage into the home: the folders made as the install makes them,
# each file and link renamed over the earlier one. An install over an
# earlier one then leaves no line that this build does not make: that line's
# node would run the earlier build's agent. Last, the home holds every line's
# add-ons and path file, or the install fails naming what it lacks.
install(CODE "
  include(${PROJECT_SOURCE_DIR}/cmake/KestrovaHomeCheck.cmake)
  kestrova_lay_out_staged(\"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\" \"\$ENV{DESTDIR}\${kestrova_home}\"
    \"${installed_versions}\")
  set(CMAKE_INSTALL_PREFIX \"\${kestrova_home}\")
  kestrova_check_home(\"\$ENV{DESTDIR}\${kestrova_home}\" \"${installed_versions}\")"
  COMPONENT ${KESTROVA_HOME_COMPONENT})

# The same layout in the build folder, made again after every build of its
# parts; it holds the lines this build makes and no other (a line an earlier
# configuration built would not match the rest).
add_custom_target(kestrova_home ALL
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${CMAKE_BINARY_DIR}/home/agent/lib64/nodejs
    ${CMAKE_BINARY_DIR}/home/agent/conf/runtime/default/nodejs
  COMMAND ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --prefix ${CMAKE_BINARY_DIR}/home
    --component ${KESTROVA_HOME_COMPONENT}
  COMMENT "Laying out the agent's home in ${CMAKE_BINARY_DIR}/home"
  VERBATIM)
add_dependencies(kestrova_home ${home_targets})
