# Writes the copyright file of the packages: our own header, then the licence of each
# library the program carries, taken from that library's own files.
#
#   cmake -DHEADER=copyright.in -DSDL3_LICENSE=LICENSE.txt -DIMGUI_LICENSE=LICENSE.txt
#         -DSTB_HEADER=stb_image.h -DOUTPUT=copyright -P make-copyright.cmake
#
# The Windows build adds -DSDL3_PLACE="compiled into the program" (SDL3 is linked
# statically there), -DMINGW_COPYRIGHT=FILE (mingw-w64's runtime, linked in as well) and
# -DLINE_END=CRLF (for Notepad's sake).
if(NOT SDL3_PLACE)
  set(SDL3_PLACE "libSDL3.so.0 beside the program")
endif()
foreach(input HEADER SDL3_LICENSE IMGUI_LICENSE STB_HEADER)
  if(NOT EXISTS "${${input}}")
    message(FATAL_ERROR "copyright file: ${input} is not found ('${${input}}')")
  endif()
endforeach()

file(READ "${HEADER}" text)
file(READ "${SDL3_LICENSE}" sdl3)
file(READ "${IMGUI_LICENSE}" imgui)

# stb_image.h ends with its licence in a comment: from the line that offers the two
# licences to the closing rule.
file(READ "${STB_HEADER}" stb)
string(FIND "${stb}" "This software is available under 2 licenses" start)
if(start EQUAL -1)
  message(FATAL_ERROR "copyright file: no licence at the end of ${STB_HEADER}")
endif()
string(SUBSTRING "${stb}" ${start} -1 stb)
string(REGEX REPLACE "\n-+\n\\*/.*$" "\n" stb "${stb}")

set(rule "\n------------------------------------------------------------------------------\n")
string(APPEND text
  "${rule}SDL3, the window, sound and input library (${SDL3_PLACE})\n"
  "zlib licence:\n\n${sdl3}"
  "${rule}Dear ImGui, the menu's toolkit (compiled into the program)\nMIT licence:\n\n${imgui}"
  "${rule}stb_image, the picture decoder (compiled into the program)\n"
  "public domain or MIT licence, at your choice:\n\n${stb}")
if(MINGW_COPYRIGHT)
  if(NOT EXISTS "${MINGW_COPYRIGHT}")
    message(FATAL_ERROR "copyright file: MINGW_COPYRIGHT is not found ('${MINGW_COPYRIGHT}')")
  endif()
  file(READ "${MINGW_COPYRIGHT}" mingw)
  string(APPEND text
    "${rule}mingw-w64, the C runtime's start-up code and the thread library (compiled into the\n"
    "program); the GCC runtime libraries in it come under the GCC Runtime Library Exception.\n"
    "Debian's copyright file of mingw-w64, with the licence of each of its parts:\n\n${mingw}")
endif()
if(LINE_END STREQUAL "CRLF")
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
endif()
file(WRITE "${OUTPUT}" "${text}")
