# Install rules and the Debian package (cpack): the program, the daemon beside it when one is
# given in binaries/, the application icons in the hicolor theme and a desktop entry.
include(GNUInstallDirs)

if(TARGET quillory)
  install(TARGETS quillory RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
# The daemon is a separate program; quillory starts it from its own folder.
if(EXISTS ${PROJECT_SOURCE_DIR}/binaries/quillod)
  install(PROGRAMS ${PROJECT_SOURCE_DIR}/binaries/quillod DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

set(hicolor ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor)
install(FILES ${PROJECT_SOURCE_DIR}/icons/32x32.png
        DESTINATION ${hicolor}/32x32/apps RENAME quillory.png)
install(FILES ${PROJECT_SOURCE_DIR}/icons/128x128.png
        DESTINATION ${hicolor}/128x128/apps RENAME quillory.png)
install(FILES ${PROJECT_SOURCE_DIR}/icons/128x128@2x.png
        DESTINATION ${hicolor}/128x128@2/apps RENAME quillory.png)
install(FILES ${PROJECT_SOURCE_DIR}/config/quillory.desktop
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillory)
set(CPACK_PACKAGE_VERSION ${quillory_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Tray companion for the quillod agent daemon")
# A Debian package must name a maintainer.
set(CPACK_PACKAGE_CONTACT "quillory")
# A desktop program: CPack's default section is devel.
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The package depends on the shared libraries that the executables use (GTK, WebKitGTK, ...).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
