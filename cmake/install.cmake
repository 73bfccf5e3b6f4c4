# What `cmake --install` puts under the prefix. Everything the programs read at run time
# lies beside them, so an installed program finds it from its own executable:
#   bin/vexaro-desktop, bin/vexaro-quicklook           (quicklook/CMakeLists.txt)
#   share/vexaro-desktop/player/                       (cmake/player.cmake)
#   share/applications/vexaro-desktop.desktop, vexaro-quicklook.desktop
#   share/icons/hicolor/<size>x<size>/apps/vexaro-desktop.png
#   share/mime/packages/                               (the MIME types the program claims)
# Installing into the system prefix (/usr or /usr/local, no DESTDIR) refreshes the desktop,
# icon and MIME caches so the desktop sees the program at once; any other prefix (a
# package's staging directory, a temporary one) is left as it is.
#
# Include after every other install rule: the cache refresh must run last.

include(GNUInstallDirs)

if(VEXARO_BUILD_PROGRAM)
  install(TARGETS vexaro-desktop RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/vexaro-desktop.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

  # The application icon, named after the desktop entry's Icon= key, in each size drawn.
  foreach(size 32 128 256 512)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/icons/vexaro-${size}.png
      DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
      RENAME vexaro-desktop.png)
  endforeach()

  # shared-mime-info packages: the 3D file types the program opens and may claim as
  # default viewer.
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/mime/vexaro-desktop.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)

  install(CODE "
    set(vexaro_datadir \"${CMAKE_INSTALL_DATADIR}\")
    include(\"${PROJECT_SOURCE_DIR}/cmake/refresh_desktop_caches.cmake\")")
endif()
