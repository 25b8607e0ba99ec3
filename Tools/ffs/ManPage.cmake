# SPDX-License-Identifier: BSD-2-Clause-Patent
# AssetAreaFfsGen(1) from the built tool's --help, so the page never says
# other than the tool: the usage lines are the synopsis, the rest the
# description, both kept as the tool lays them out.
#   cmake -DTOOL=... -DVERSION=... -DOUTPUT=... -P ManPage.cmake
execute_process(COMMAND "${TOOL}" --help OUTPUT_VARIABLE Help RESULT_VARIABLE Result)
if(NOT Result EQUAL 0)
  message(FATAL_ERROR "${TOOL} --help exited ${Result}")
endif()
string(REPLACE "\\" "\\e" Help "${Help}")
string(REGEX REPLACE "\n$" "" Help "${Help}")
string(REPLACE ";" "\\;" Help "${Help}")
string(REPLACE "\n" ";" Lines "${Help}")
set(Synopsis "")
set(Description "")
set(InSynopsis TRUE)
foreach(Line IN LISTS Lines)
  # A line that starts with a dot or quote would be a troff request.
  string(REGEX REPLACE "^([.'])" "\\\\&\\1" Line "${Line}")
  if(InSynopsis AND Line STREQUAL "")
    set(InSynopsis FALSE)
  elseif(InSynopsis)
    string(REGEX REPLACE "^usage: " "" Line "${Line}")
    string(REGEX REPLACE "^       (AssetAreaFfsGen )" "\\1" Line "${Line}")
    string(APPEND Synopsis "${Line}\n")
  else()
    string(APPEND Description "${Line}\n")
  endif()
endforeach()
file(WRITE "${OUTPUT}" ".TH ASSETAREAFFSGEN 1 \"\" \"AssetAreaDxe ${VERSION}\" \"User Commands\"
.SH NAME
AssetAreaFfsGen \\- lay out dependency expressions, firmware files and volumes; insert drivers into a flash image
.SH SYNOPSIS
.nf
${Synopsis}.fi
.SH DESCRIPTION
.nf
${Description}.fi
.SH EXAMPLE
.nf
AssetAreaFfsGen insert /usr/share/OVMF/OVMF_CODE_4M.fd \\\\
    share/AssetAreaDxe/Qemu/AssetAreaQemuPlatform.ffs share/AssetAreaDxe/AssetAreaDxe.ffs \\\\
    -o OVMF_CODE_4M.fd
.fi
.SH SEE ALSO
.BR eaia (1),
.BR UEFIExtract (1)
(Debian package uefitool-cli), which parses the image it writes.
")
