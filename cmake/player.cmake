# The player bundle (player/, built by npm with Vite): the page that preview tabs and the
# previewer show files with. It lands in <build>/player, next to the executables, and is
# installed to <prefix>/share/vexaro-desktop/player; the programs find it relative to
# their own executable.
#
# VEXARO_PLAYER_DIST: copy an existing build of the bundle instead of running npm.

include(GNUInstallDirs)

option(VEXARO_BUILD_PLAYER "Build the player bundle (off for a headless unit-test build)" ${VEXARO_BUILD_PROGRAM})
set(VEXARO_PLAYER_DIST "" CACHE PATH "An existing build of the player bundle to use instead of running npm")

set(VEXARO_PLAYER_SOURCE_DIR ${PROJECT_SOURCE_DIR}/player)
# Where the built bundle is, for tests and for the programs' development fallback.
set(VEXARO_PLAYER_DIR ${CMAKE_BINARY_DIR}/player)

if(VEXARO_BUILD_PLAYER)
  if(VEXARO_PLAYER_DIST)
    get_filename_component(player_dist ${VEXARO_PLAYER_DIST} ABSOLUTE BASE_DIR ${CMAKE_BINARY_DIR})
    if(NOT EXISTS ${player_dist}/index.html)
      message(FATAL_ERROR "${player_dist} holds no built player bundle (index.html is missing)")
    endif()
    file(GLOB_RECURSE player_dist_files CONFIGURE_DEPENDS ${player_dist}/*)
    add_custom_command(
      OUTPUT ${VEXARO_PLAYER_DIR}/index.html
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${VEXARO_PLAYER_DIR}
      COMMAND ${CMAKE_COMMAND} -E copy_directory ${player_dist} ${VEXARO_PLAYER_DIR}
      DEPENDS ${player_dist_files}
      COMMENT "Copying the player bundle"
      VERBATIM)
  else()
    vexaro_npm_ci(${VEXARO_PLAYER_SOURCE_DIR} "Installing the player's npm packages" player_npm_stamp)

    # The bundle's sources: everything under player/ but installed packages, build outputs
    # and the browser tests.
    file(GLOB player_top_level CONFIGURE_DEPENDS LIST_DIRECTORIES true ${VEXARO_PLAYER_SOURCE_DIR}/*)
    set(player_inputs)
    foreach(entry IN LISTS player_top_level)
      get_filename_component(entry_name ${entry} NAME)
      if(entry_name STREQUAL "node_modules" OR entry_name MATCHES "^dist" OR entry_name STREQUAL "e2e")
        continue()
      endif()
      if(IS_DIRECTORY ${entry})
        file(GLOB_RECURSE entry_files CONFIGURE_DEPENDS ${entry}/*)
        list(APPEND player_inputs ${entry_files})
      else()
        list(APPEND player_inputs ${entry})
      endif()
    endforeach()

    # Every build rewrites index.html, so it stands for the whole output.
    add_custom_command(
      OUTPUT ${VEXARO_PLAYER_DIR}/index.html
      COMMAND ${CMAKE_COMMAND} -E env VEXARO_PLAYER_OUT_DIR=${VEXARO_PLAYER_DIR} ${VEXARO_NPM} run build
      DEPENDS ${player_inputs} ${player_npm_stamp}
      WORKING_DIRECTORY ${VEXARO_PLAYER_SOURCE_DIR}
      COMMENT "Building the player bundle"
      VERBATIM)
  endif()

  add_custom_target(player_bundle ALL DEPENDS ${VEXARO_PLAYER_DIR}/index.html)
  install(DIRECTORY ${VEXARO_PLAYER_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/vexaro-desktop/player)

  # Building a program builds the bundle it shows previews with.
  function(vexaro_player_dependents)
    foreach(program vexaro-desktop vexaro-quicklook)
      if(TARGET ${program})
        add_dependencies(${program} player_bundle)
      endif()
    endforeach()
  endfunction()
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL vexaro_player_dependents)
endif()
