# Checks of an installed agent home and its laying out from the install's
# stage, run by the install (cmake/KestrovaInstall.cmake) and by
# `cmake -DKESTROVA_HOME=<home> -DKESTROVA_MODULE_VERSIONS=<115;...> -P <this file>`.
cmake_policy(VERSION 3.19)

# _kestrova_rename_into(<from folder> <to folder>)
# Renames each entry of one folder into the other: a folder the other lacks
# whole, one it has entry by entry, a file or link over the earlier one.
function(_kestrova_rename_into from to)
  file(GLOB entries LIST_DIRECTORIES true RELATIVE "${from}" "${from}/*")
  foreach(entry IN LISTS entries)
    set(source "${from}/${entry}")
    set(target "${to}/${entry}")
    if(IS_DIRECTORY "${target}" AND NOT IS_SYMLINK "${target}")
      if(IS_DIRECTORY "${source}" AND NOT IS_SYMLINK "${source}")
        _kestrova_rename_into("${source}" "${target}")
        continue()
      endif()
      file(REMOVE_RECURSE "${target}")
    endif()
    file(RENAME "${source}" "${target}")
  endforeach()
endfunction()

# kestrova_lay_out_staged(<stage> <home> <module versions>)
# Moves what the install put in the stage into the home by renames, so each
# file there is the earlier one or the new one, whole; then removes the
# add-ons and path files of lines not among the module versions, and the stage.
function(kestrova_lay_out_staged stage home module_versions)
  _kestrova_rename_into("${stage}" "${home}")
  file(GLOB lines LIST_DIRECTORIES true "${home}/agent/lib64/nodejs/*")
  file(GLOB path_files LIST_DIRECTORIES true "${home}/agent/conf/runtime/default/nodejs/*")
  foreach(stale IN LISTS lines path_files)
    get_filename_component(name "${stale}" NAME)
    string(REGEX MATCH "[0-9]+" version "${name}")
    if(NOT version IN_LIST module_versions)
      message(STATUS "Removing: ${stale}")
      file(REMOVE_RECURSE "${stale}")
    endif()
  endforeach()
  file(REMOVE_RECURSE "${stage}")
endfunction()

# kestrova_check_home(<home> <module versions>)
# Fails naming every file the home lacks of the lines' add-ons and path files.
function(kestrova_check_home home module_versions)
  set(missing)
  foreach(version IN LISTS module_versions)
    foreach(file agent/lib64/nodejs/${version}/libkestrovanodeloader_48.node
        agent/lib64/nodejs/${version}/libkestrovanode_48.node
        agent/conf/runtime/default/nodejs/binary${version}_linux-x86-64)
      if(NOT EXISTS ${home}/${file})
        list(APPEND missing ${home}/${file})
      endif()
    endforeach()
  endforeach()
  if(missing)
    list(JOIN missing "\n  " named)
    message(FATAL_ERROR "The agent's home ${home} lacks what its node lines need:\n  ${named}")
  endif()
endfunction()

# kestrova_check_root_only(<file>)
# Fails unless the file and every folder above it (links followed) are root's
# and neither group nor others may write them.
function(kestrova_check_root_only file)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "There is no ${file}: install the system's trust bundle (Debian: ca-certificates), "
      "or name another with -DKESTROVA_TRUST_BUNDLE")
  endif()
  file(REAL_PATH ${file} part)
  set(parts ${part})
  while(NOT part STREQUAL "/")
    get_filename_component(part ${part} DIRECTORY)
    list(APPEND parts ${part})
  endwhile()
  foreach(part IN LISTS parts)
    execute_process(COMMAND stat -L -c "%u %a" ${part} OUTPUT_VARIABLE facts OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE result)
    string(REGEX MATCH "^([0-9]+) [0-7]*([0-7])([0-7])$" matched "${facts}")
    if(NOT result EQUAL 0 OR NOT matched OR NOT CMAKE_MATCH_1 EQUAL 0
        OR CMAKE_MATCH_2 MATCHES "[2367]" OR CMAKE_MATCH_3 MATCHES "[2367]")
      message(FATAL_ERROR "${file} is not root's alone: ${part} (owner and mode: ${facts}) is owned by another "
        "user or writable by group or others, so the agent's home does not link to it")
    endif()
  endforeach()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE AND DEFINED KESTROVA_HOME)
  kestrova_check_home(${KESTROVA_HOME} "${KESTROVA_MODULE_VERSIONS}")
endif()
