# SPDX-License-Identifier: BSD-2-Clause-Patent
# `cmake --install` before a full build: the scripts build only some targets
# in build/, and an install rule of a file not built yet would stop the
# install half way, with a prefix holding only what came before it. So the
# first install rule of every component checks that every built file the
# component installs exists, and otherwise installs nothing and names what
# to build.
#
# asset_area_install_needs(<component> <target>=<file>...)
#   Declares that <component> installs <file>, made by <target> (generator
#   expressions allowed in <file>). Call it beside the install() rule.
set_property(GLOBAL PROPERTY ASSET_AREA_INSTALL_NEEDS "")
set(ASSET_AREA_INSTALL_CHECK_SCRIPT "${CMAKE_BINARY_DIR}/InstallCheck.cmake")

function(asset_area_install_needs component)
  foreach(entry IN LISTS ARGN)
    if(NOT entry MATCHES "^[A-Za-z0-9_]+=.+$")
      message(FATAL_ERROR "asset_area_install_needs(${component}): '${entry}' is not TARGET=FILE")
    endif()
    set_property(GLOBAL APPEND PROPERTY ASSET_AREA_INSTALL_NEEDS "${component}=${entry}")
  endforeach()
endfunction()

# Runs for every component (ALL_COMPONENTS) and before every other install
# rule: it is declared before the first add_subdirectory.
install(CODE "include(\"${ASSET_AREA_INSTALL_CHECK_SCRIPT}\")" ALL_COMPONENTS)

function(_asset_area_write_install_check)
  get_property(needs GLOBAL PROPERTY ASSET_AREA_INSTALL_NEEDS)
  set(lines "")
  foreach(need IN LISTS needs)
    string(APPEND lines "  [[${need}]]\n")
  endforeach()
  file(GENERATE OUTPUT "${ASSET_AREA_INSTALL_CHECK_SCRIPT}" CONTENT
"# Written by cmake/InstallCheck.cmake: COMPONENT=TARGET=FILE, one a line.
set(_asset_area_needs
${lines})
set(_asset_area_missing \"\")
set(_asset_area_targets \"\")
foreach(_need IN LISTS _asset_area_needs)
  string(REGEX MATCH \"^([^=]+)=([^=]+)=(.*)$\" _match \"\${_need}\")
  if(CMAKE_INSTALL_COMPONENT AND NOT CMAKE_INSTALL_COMPONENT STREQUAL CMAKE_MATCH_1)
    continue()
  endif()
  if(NOT EXISTS \"\${CMAKE_MATCH_3}\")
    string(APPEND _asset_area_missing \"\\n  \${CMAKE_MATCH_3} (component \${CMAKE_MATCH_1})\")
    list(APPEND _asset_area_targets \"\${CMAKE_MATCH_2}\")
  endif()
endforeach()
if(_asset_area_missing)
  list(REMOVE_DUPLICATES _asset_area_targets)
  list(JOIN _asset_area_targets \" \" _asset_area_targets)
  message(FATAL_ERROR \"nothing installed: these files are not built yet:\${_asset_area_missing}\\n\"
          \"Build the whole tree first, or only what is missing:\\n\"
          \"  cmake --build ${CMAKE_BINARY_DIR}\\n\"
          \"  cmake --build ${CMAKE_BINARY_DIR} --target \${_asset_area_targets}\")
endif()
")
endfunction()
cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL _asset_area_write_install_check)
