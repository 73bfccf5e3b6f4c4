# Run by `cmake --install` after the files are in place (cmake/install.cmake), with
# CMAKE_INSTALL_PREFIX and `vexaro_datadir` (the data directory, relative to the prefix
# or absolute). Refreshes the caches through which the desktop finds applications, icons
# and MIME types, only for an install into the system prefix. A missing or failing tool
# is reported and the install goes on: the files themselves are in place.

set(vexaro_prefix "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "/+$" "" vexaro_prefix "${vexaro_prefix}")
if(NOT "$ENV{DESTDIR}" STREQUAL "" OR NOT vexaro_prefix MATCHES "^/usr(/local)?$")
  message(STATUS "Not the system prefix: the desktop caches are left alone")
  return()
endif()

if(IS_ABSOLUTE "${vexaro_datadir}")
  set(vexaro_share "${vexaro_datadir}")
else()
  set(vexaro_share "${vexaro_prefix}/${vexaro_datadir}")
endif()

function(vexaro_refresh tool)
  find_program(vexaro_tool_${tool} ${tool})
  if(NOT vexaro_tool_${tool})
    message(STATUS "${tool} is not installed: its cache is not refreshed")
    return()
  endif()
  message(STATUS "Refreshing: ${tool} ${ARGN}")
  execute_process(COMMAND ${vexaro_tool_${tool}} ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(WARNING "${tool} failed (${status}); the desktop may see the change only later")
  endif()
endfunction()

vexaro_refresh(update-desktop-database -q "${vexaro_share}/applications")
if(EXISTS "${vexaro_share}/icons/hicolor")
  vexaro_refresh(gtk-update-icon-cache -q -t -f "${vexaro_share}/icons/hicolor")
endif()
if(EXISTS "${vexaro_share}/mime/packages")
  vexaro_refresh(update-mime-database "${vexaro_share}/mime")
endif()
