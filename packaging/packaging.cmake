# Release packages: a Debian package and a folder that runs wherever it is unpacked,
# installed by CMake and packed by CPack. `make package` (scripts/make-packages.sh) builds
# the program it packs and runs cpack; scripts/check-packages.sh checks the result.
#
# Every file is installed twice, once per layout, in components named after it:
#   deb_files, deb_program        /usr/games/velvet-comet, SDL3 in /usr/lib/velvet-comet,
#                                 desktop entry, icons, manual page, README and copyright
#   folder_files, folder_program  velvet-comet-VERSION-linux-ARCH/velvet-comet, SDL3 in
#                                 lib/, desktop entry, icon, README.txt and COPYRIGHT.txt
# deb_program and folder_program hold the interpreter build; a game build made from a
# player's ROM (build/game/KEY) is deb_program_KEY and folder_program_KEY. The CPack
# layout file picks one files and one program component per package.

set(PACKAGE_FILES ${CMAKE_BINARY_DIR}/package-files)
set(PACKAGE_SOURCES ${CMAKE_CURRENT_LIST_DIR})

# ---- the program: SDL3 is found beside it, in either layout ----------------------------
# The package's binary looks for SDL3 in ../lib/velvet-comet; the folder's copy is
# rewritten to look in lib/ (a shorter path always fits in place of the longer one).
set(DEB_RPATH "$ORIGIN/../lib/velvet-comet")
set(FOLDER_RPATH "$ORIGIN/lib")

# install_program(target suffix): installs the program built by target in both layouts.
function(install_program target suffix)
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${DEB_RPATH}")
  install(TARGETS ${target} RUNTIME DESTINATION games COMPONENT deb_program${suffix})
  install(TARGETS ${target} RUNTIME DESTINATION . COMPONENT folder_program${suffix})
  install(CODE "file(RPATH_CHANGE FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/velvet-comet\"
                OLD_RPATH \"${DEB_RPATH}\" NEW_RPATH \"${FOLDER_RPATH}\")"
          COMPONENT folder_program${suffix})
endfunction()

install_program(velvet-comet "")
foreach(key IN LISTS game_keys)
  if(TARGET velvet-comet-${key})
    install_program(velvet-comet-${key} _${key})
  endif()
endforeach()

# SDL3 as the build links it: the library file and its SONAME link, stripped like the
# program. A static SDL3 is inside the program already.
if(TARGET SDL3::SDL3-shared)
  foreach(layout deb folder)
    if(layout STREQUAL deb)
      set(dir lib/velvet-comet)
    else()
      set(dir lib)
    endif()
    install(IMPORTED_RUNTIME_ARTIFACTS SDL3::SDL3-shared LIBRARY DESTINATION ${dir}
            COMPONENT ${layout}_files)
    install(CODE "if(CMAKE_INSTALL_DO_STRIP)
                    execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded
                      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${dir}/$<TARGET_FILE_NAME:SDL3::SDL3-shared>\"
                      COMMAND_ERROR_IS_FATAL ANY)
                  endif()"
            COMPONENT ${layout}_files)
  endforeach()
endif()

# ---- icons, cut from the built-in background picture -------------------------------------
set(ICON_SIZES 256 128 64 48 32 16)
add_executable(make_icons tools/make_icons.cpp)
target_link_libraries(make_icons PRIVATE stb)
set(icon_files "")
foreach(size IN LISTS ICON_SIZES)
  list(APPEND icon_files ${PACKAGE_FILES}/velvet-comet-${size}.png)
  install(FILES ${PACKAGE_FILES}/velvet-comet-${size}.png RENAME velvet-comet.png
          DESTINATION share/icons/hicolor/${size}x${size}/apps COMPONENT deb_files)
endforeach()
install(FILES ${PACKAGE_FILES}/velvet-comet-256.png RENAME velvet-comet.png
        DESTINATION . COMPONENT folder_files)
add_custom_command(
  OUTPUT ${icon_files}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PACKAGE_FILES}
  COMMAND make_icons ${CMAKE_SOURCE_DIR}/assets/night_city.png ${PACKAGE_FILES}
  DEPENDS make_icons ${CMAKE_SOURCE_DIR}/assets/night_city.png
  COMMENT "Cutting the icons from night_city.png")

# ---- desktop entry: the installed program by its path, the folder's through PATH ---------
set(DESKTOP_EXEC /usr/games/velvet-comet)
configure_file(${PACKAGE_SOURCES}/velvet-comet.desktop.in ${PACKAGE_FILES}/deb/velvet-comet.desktop @ONLY)
set(DESKTOP_EXEC velvet-comet)
configure_file(${PACKAGE_SOURCES}/velvet-comet.desktop.in ${PACKAGE_FILES}/folder/velvet-comet.desktop @ONLY)
install(FILES ${PACKAGE_FILES}/deb/velvet-comet.desktop DESTINATION share/applications COMPONENT deb_files)
install(FILES ${PACKAGE_FILES}/folder/velvet-comet.desktop DESTINATION . COMPONENT folder_files)

# ---- documents: manual page, the player's README, the licences of what is bundled --------
add_custom_command(
  OUTPUT ${PACKAGE_FILES}/velvet-comet.6.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PACKAGE_FILES}
  COMMAND gzip -9nc ${PACKAGE_SOURCES}/velvet-comet.6 > ${PACKAGE_FILES}/velvet-comet.6.gz
  DEPENDS ${PACKAGE_SOURCES}/velvet-comet.6
  COMMENT "Compressing the manual page")
install(FILES ${PACKAGE_FILES}/velvet-comet.6.gz DESTINATION share/man/man6 COMPONENT deb_files)

install(FILES ${PACKAGE_SOURCES}/README.txt RENAME README
        DESTINATION share/doc/velvet-comet COMPONENT deb_files)

# Who answers for the package: a distributor sets their own name and address.
set(VC_PACKAGE_MAINTAINER "Velvet Comet developers <velvet-comet@example.org>" CACHE STRING
    "Maintainer of the Debian package, \"Name <address>\"")
# A Debian package carries its changelog; this one is native (no Debian revision).
configure_file(${PACKAGE_SOURCES}/changelog.in ${PACKAGE_FILES}/changelog @ONLY)
add_custom_command(
  OUTPUT ${PACKAGE_FILES}/changelog.gz
  COMMAND gzip -9nc ${PACKAGE_FILES}/changelog > ${PACKAGE_FILES}/changelog.gz
  DEPENDS ${PACKAGE_FILES}/changelog
  COMMENT "Compressing the changelog")
install(FILES ${PACKAGE_FILES}/changelog.gz DESTINATION share/doc/velvet-comet COMPONENT deb_files)
install(FILES ${PACKAGE_SOURCES}/README.txt DESTINATION . COMPONENT folder_files)

# The licence texts come from the bundled libraries' own files.
# SDL3 installs its licence in share/licenses/SDL3 under its prefix, which is above its
# CMake package folder (lib/cmake/SDL3, or lib/ARCH/cmake/SDL3).
find_file(SDL3_LICENSE LICENSE.txt NO_DEFAULT_PATH NO_CACHE
          PATHS ${SDL3_DIR}/../../../share/licenses/SDL3 ${SDL3_DIR}/../../../../share/licenses/SDL3)
add_custom_command(
  OUTPUT ${PACKAGE_FILES}/copyright
  COMMAND ${CMAKE_COMMAND} -DHEADER=${PACKAGE_SOURCES}/copyright.in
          -DSDL3_LICENSE=${SDL3_LICENSE} -DIMGUI_LICENSE=${IMGUI_DIR}/LICENSE.txt
          -DSTB_HEADER=${STB_INCLUDE_DIR}/stb_image.h -DOUTPUT=${PACKAGE_FILES}/copyright
          -P ${PACKAGE_SOURCES}/make-copyright.cmake
  DEPENDS ${PACKAGE_SOURCES}/copyright.in ${PACKAGE_SOURCES}/make-copyright.cmake
  COMMENT "Writing the copyright file")
install(FILES ${PACKAGE_FILES}/copyright DESTINATION share/doc/velvet-comet COMPONENT deb_files)
install(FILES ${PACKAGE_FILES}/copyright RENAME COPYRIGHT.txt DESTINATION . COMPONENT folder_files)

# Everything the install rules take that is not a program.
add_custom_target(package_files DEPENDS ${icon_files} ${PACKAGE_FILES}/velvet-comet.6.gz
                                        ${PACKAGE_FILES}/copyright ${PACKAGE_FILES}/changelog.gz)

# ---- CPack ---------------------------------------------------------------------------------
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_PACKAGE_NAME velvet-comet)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Velvet Comet developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "native port of the NES game Velvet Comet (bring your own ROM)")
set(CPACK_STRIP_FILES ON)
set(CPACK_THREADS 0)  # all cores for compression

if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  set(folder_arch x64)
else()
  set(folder_arch ${CMAKE_SYSTEM_PROCESSOR})
endif()
# The tarball's name, and the folder it unpacks into.
set(CPACK_PACKAGE_FILE_NAME velvet-comet-${PROJECT_VERSION}-linux-${folder_arch})

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # velvet-comet_VERSION_ARCH.deb
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VC_PACKAGE_MAINTAINER}")
# The summary comes first by itself; this is the text under it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "A compact NES machine (6502 interpreter, mappers 0-3, picture and audio units,
save states) on SDL3, with an in-game menu, save slots, quick skip and picture
filters. Built from the player's own ROM, it runs the game's 6502 program as
native code. The game itself is not included: the player supplies their own
dump of the cartridge once.")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# What the program and the bundled SDL3 link: found by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What SDL3 opens at run time for windows, sound and gamepads; it uses what it finds.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
  "libx11-6, libxext6, libxcursor1, libxfixes3, libxi6, libxrandr2, libxss1, libxkbcommon0, \
libwayland-client0, libwayland-cursor0, libwayland-egl1, libegl1, libgl1, libgles2, \
libasound2, libpulse0, libudev1, libdbus-1-3")

# The layout file runs once per generator; these reach it through CPackConfig.cmake.
set(CPACK_PROJECT_CONFIG_FILE ${PACKAGE_SOURCES}/cpack-layout.cmake)
set(CPACK_VC_BUILD_DIR ${CMAKE_BINARY_DIR})
include(CPack)
