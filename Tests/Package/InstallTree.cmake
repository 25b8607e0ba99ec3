# SPDX-License-Identifier: BSD-2-Clause-Patent
# Installs the AssetAreaDxe component into a fresh prefix and checks that an
# integrator gets the image, its dependency expression, the firmware file,
# the binary module description, the package declaration, every header of Include/ and the
# licence, byte for byte, and nothing else.
#   cmake -DBUILD_DIR=... -DPREFIX=... -DIMAGE=... -DDEPEX=... -DFFS=... -DINF=... -DDEC=... -DINCLUDE_DIR=...
#         -DIMAGE_DEST=... -DINCLUDE_DEST=... -DLICENSE=... -DLICENSE_DEST=... -P InstallTree.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}" --component AssetAreaDxe
  RESULT_VARIABLE Result OUTPUT_VARIABLE Output ERROR_VARIABLE Output)
if(NOT Result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${Result}):\n${Output}")
endif()

set(Expected)
function(expect_same Installed Original)
  if(NOT EXISTS "${Installed}")
    message(SEND_ERROR "not installed: ${Installed}")
    return()
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${Installed}" "${Original}"
                  RESULT_VARIABLE Different)
  if(Different)
    message(SEND_ERROR "${Installed} differs from ${Original}")
  endif()
endfunction()

foreach(File IN ITEMS "${IMAGE}" "${DEPEX}" "${FFS}" "${INF}" "${DEC}")
  get_filename_component(Name "${File}" NAME)
  expect_same("${PREFIX}/${IMAGE_DEST}/${Name}" "${File}")
  list(APPEND Expected "${PREFIX}/${IMAGE_DEST}/${Name}")
endforeach()

expect_same("${PREFIX}/${LICENSE_DEST}/LICENSE" "${LICENSE}")
list(APPEND Expected "${PREFIX}/${LICENSE_DEST}/LICENSE")

file(GLOB_RECURSE Headers RELATIVE "${INCLUDE_DIR}" "${INCLUDE_DIR}/*.h")
if(NOT Headers)
  message(FATAL_ERROR "no headers in ${INCLUDE_DIR}")
endif()
foreach(Header IN LISTS Headers)
  expect_same("${PREFIX}/${INCLUDE_DEST}/${Header}" "${INCLUDE_DIR}/${Header}")
  list(APPEND Expected "${PREFIX}/${INCLUDE_DEST}/${Header}")
endforeach()

file(GLOB_RECURSE Installed "${PREFIX}/*")
list(SORT Installed)
list(SORT Expected)
if(NOT Installed STREQUAL Expected)
  message(SEND_ERROR "installed files:\n  ${Installed}\nexpected:\n  ${Expected}")
endif()
