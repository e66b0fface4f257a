# The Windows build's contents, for `make windows` (scripts/make-windows.sh): installed by
# CMake into a folder that the script packs as velvet-comet-VERSION-windows-x64.zip.
#
#   windows_files                README.txt (the player's, for Windows) and COPYRIGHT.txt
#   windows_program              velvet-comet.exe, the interpreter build
#   windows_program_KEY          the game built from a player's ROM (game/KEY)
#
# SDL3, Dear ImGui and the C and C++ runtimes are linked statically: the folder holds no DLL.

set(WINDOWS_FILES ${CMAKE_BINARY_DIR}/windows-files)

# The program's icon in Explorer and on the taskbar: the desktop icons in one .ico, cut by
# the make_icons of the build for this machine (VC_HOST_MAKE_ICONS; a cross build cannot
# run its own), compiled into the program as its first icon resource beside its version
# (velvet-comet.rc.in).
set(VC_HOST_MAKE_ICONS "" CACHE FILEPATH "make_icons built for this machine (the Windows build)")
if(NOT VC_HOST_MAKE_ICONS)
  message(FATAL_ERROR "The Windows build needs VC_HOST_MAKE_ICONS, the make_icons of a build for this machine")
endif()
enable_language(RC)
set(WINDOWS_ICON ${CMAKE_BINARY_DIR}/windows-icon)
add_custom_command(
  OUTPUT ${WINDOWS_ICON}/velvet-comet.ico
  COMMAND ${CMAKE_COMMAND} -E make_directory ${WINDOWS_ICON}
  COMMAND ${VC_HOST_MAKE_ICONS} ${CMAKE_SOURCE_DIR}/assets/night_city.png ${WINDOWS_ICON}
  DEPENDS ${VC_HOST_MAKE_ICONS} ${CMAKE_SOURCE_DIR}/assets/night_city.png
  COMMENT "Cutting the Windows icon from night_city.png")
configure_file(${CMAKE_CURRENT_LIST_DIR}/velvet-comet.rc.in ${WINDOWS_ICON}/velvet-comet.rc @ONLY)
set_source_files_properties(${WINDOWS_ICON}/velvet-comet.rc PROPERTIES
  OBJECT_DEPENDS ${WINDOWS_ICON}/velvet-comet.ico)

# A program of the GUI subsystem: Windows opens no console window for it.
function(install_windows_program target component)
  set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON OUTPUT_NAME velvet-comet)
  target_sources(${target} PRIVATE ${WINDOWS_ICON}/velvet-comet.rc)
  install(TARGETS ${target} RUNTIME DESTINATION . COMPONENT ${component})
endfunction()

install_windows_program(velvet-comet windows_program)
foreach(key IN LISTS game_keys)
  if(TARGET velvet-comet-${key})
    install_windows_program(velvet-comet-${key} windows_program_${key})
  endif()
endforeach()

# With Windows line ends, for Notepad's sake.
configure_file(${CMAKE_CURRENT_LIST_DIR}/README-windows.txt ${WINDOWS_FILES}/README.txt @ONLY
               NEWLINE_STYLE CRLF)
install(FILES ${WINDOWS_FILES}/README.txt DESTINATION . COMPONENT windows_files)

# The licences of what the program carries, from each library's own files; mingw-w64's
# start-up code and thread library are in it too, described by Debian's copyright file of
# the cross compiler's runtime.
find_file(SDL3_LICENSE LICENSE.txt NO_DEFAULT_PATH NO_CACHE
          NO_CMAKE_FIND_ROOT_PATH PATHS ${SDL3_DIR}/../../../share/licenses/SDL3)
find_file(MINGW_COPYRIGHT copyright NO_DEFAULT_PATH NO_CACHE
          NO_CMAKE_FIND_ROOT_PATH PATHS /usr/share/doc/mingw-w64-common)
add_custom_command(
  OUTPUT ${WINDOWS_FILES}/COPYRIGHT.txt
  COMMAND ${CMAKE_COMMAND} -E make_directory ${WINDOWS_FILES}
  COMMAND ${CMAKE_COMMAND} -DHEADER=${CMAKE_CURRENT_LIST_DIR}/copyright.in
          -DSDL3_LICENSE=${SDL3_LICENSE} "-DSDL3_PLACE=compiled into the program"
          -DIMGUI_LICENSE=${IMGUI_DIR}/LICENSE.txt -DSTB_HEADER=${STB_INCLUDE_DIR}/stb_image.h
          -DMINGW_COPYRIGHT=${MINGW_COPYRIGHT} -DLINE_END=CRLF
          -DOUTPUT=${WINDOWS_FILES}/COPYRIGHT.txt -P ${CMAKE_CURRENT_LIST_DIR}/make-copyright.cmake
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/copyright.in ${CMAKE_CURRENT_LIST_DIR}/make-copyright.cmake
  COMMENT "Writing COPYRIGHT.txt")
install(FILES ${WINDOWS_FILES}/COPYRIGHT.txt DESTINATION . COMPONENT windows_files)
add_custom_target(windows_files DEPENDS ${WINDOWS_FILES}/COPYRIGHT.txt)

# The zip's name, for the script.
file(WRITE ${WINDOWS_FILES}/package-name.txt "velvet-comet-${PROJECT_VERSION}-windows-x64\n")
