# The installed agent: one folder (the agent's home) that holds, for every node
# line built, what an application needs to start traced:
#
#   agent/installer.version                        the build version
#   agent/lib64/libkestrovaloader.so               the technology loader
#   agent/lib64/kestrovadumpproc                   the crash-dump program
#   agent/lib64/nodejs/<module version>/           the loader and agent add-ons of one node line
#   agent/conf/runtime/default/nodejs/binary<module version>_linux-x86-64
#                                                  the path file naming that line's agent add-on
#   nodejs/preload.js, agent.js, installation.js   node --require <home>/nodejs/preload.js app.js
#
# A line is known by its module version (process.versions.modules), which is
# also the technology version the preload hands the technology loader, so the
# loader picks the agent add-on of the node that runs. The agent finds its
# home above the "agent/" folder of its own path.
#
# `cmake --install <build> --prefix <home>` installs it; every build also lays
# it out in <build>/home (the checkout's preload starts from there).

set(KESTROVA_HOME_COMPONENT kestrova)
# Only what changed is named, here and when the build folder's copy is made.
set(CMAKE_INSTALL_MESSAGE LAZY)

# _kestrova_module_version(<include dir> <variable>)
function(_kestrova_module_version include_dir variable)
  file(STRINGS ${include_dir}/node_version.h line REGEX "^#define NODE_MODULE_VERSION [0-9]+")
  string(REGEX REPLACE ".* ([0-9]+)$" "\\1" version "${line}")
  set(${variable} ${version} PARENT_SCOPE)
endfunction()

set(home_targets kestrovaloader kestrovadumpproc)
install(TARGETS kestrovaloader LIBRARY DESTINATION agent/lib64 COMPONENT ${KESTROVA_HOME_COMPONENT})
install(TARGETS kestrovadumpproc RUNTIME DESTINATION agent/lib64 COMPONENT ${KESTROVA_HOME_COMPONENT})
install(FILES ${PROJECT_SOURCE_DIR}/nodejs/harness/preload.js ${PROJECT_SOURCE_DIR}/nodejs/harness/agent.js
  ${PROJECT_SOURCE_DIR}/nodejs/harness/installation.js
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
  # The path file names the add-on by its absolute installed path: the loader
  # tries a relative one below the storage directory first, and says so.
  install(CODE "
    get_filename_component(home \"\${CMAKE_INSTALL_PREFIX}\" ABSOLUTE)
    file(WRITE \"\$ENV{DESTDIR}\${home}/agent/conf/runtime/default/nodejs/binary${module_version}_linux-x86-64\"
      \"\${home}/agent/lib64/nodejs/${module_version}/libkestrovanode_48.node\\n\")"
    COMPONENT ${KESTROVA_HOME_COMPONENT})
endforeach()
install(CODE "
  get_filename_component(home \"\${CMAKE_INSTALL_PREFIX}\" ABSOLUTE)
  file(WRITE \"\$ENV{DESTDIR}\${home}/agent/installer.version\"
    \"${KESTROVA_VERSION_MAJOR}.${KESTROVA_VERSION_MINOR}.${KESTROVA_VERSION_REVISION}.${KESTROVA_VERSION_TIMESTAMP}\\n\")"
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
