# Read by cpack once per generator: which layout the package takes, and which program.
# `cpack -D CPACK_VC_GAME=KEY` packs the game built from a player's ROM (build/game/KEY)
# instead of the interpreter build.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(layout deb)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
else()
  set(layout folder)
  set(CPACK_PACKAGING_INSTALL_PREFIX /)
endif()
set(program ${layout}_program)
if(CPACK_VC_GAME)
  set(program ${layout}_program_${CPACK_VC_GAME})
endif()
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${CPACK_VC_BUILD_DIR};velvet_comet;${layout}_files;/"
    "${CPACK_VC_BUILD_DIR};velvet_comet;${program};/")
