# What `cmake --install` puts under the prefix, and the Debian package CPack
# builds from the same rules: the executable, a desktop entry and AppStream
# metainfo named by the application identifier, and the icons in the hicolor
# theme under that name.
include(GNUInstallDirs)
set(MV_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(MV_PACKAGING_OUT ${PROJECT_BINARY_DIR}/packaging)

# The update hand-over replaces bin/marrowvale-ai in place: installed as a
# plain file, not a link, so a per-user install stays the user's to replace.
install(TARGETS marrowvale-ai RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Everything but Exec is known now; Exec waits for the install (see below).
set(MV_EXEC "@MV_EXEC@")
configure_file(${MV_PACKAGING_DIR}/desktop_entry.desktop.in
               ${MV_PACKAGING_OUT}/desktop_entry.desktop.in @ONLY)
install(CODE "
  set(MV_ENTRY_TEMPLATE \"${MV_PACKAGING_OUT}/desktop_entry.desktop.in\")
  set(MV_ENTRY_NAME \"${MV_APP_ID}.desktop\")
  set(MV_ENTRY_DIR \"${CMAKE_INSTALL_DATADIR}/applications\")
  set(MV_EXEC_NAME \"$<TARGET_FILE_NAME:marrowvale-ai>\")
  include(\"${MV_PACKAGING_DIR}/write_desktop_entry.cmake\")")

configure_file(${MV_PACKAGING_DIR}/metainfo.xml.in
               ${MV_PACKAGING_OUT}/${MV_APP_ID}.metainfo.xml @ONLY)
install(FILES ${MV_PACKAGING_OUT}/${MV_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Each PNG of icons/ goes to the theme folder of its size, read from the
# file's own header (icon.png is the 512-pixel one).
file(GLOB MV_ICON_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/icons/*.png)
foreach(icon IN LISTS MV_ICON_FILES)
  file(READ ${icon} header LIMIT 24 HEX)
  string(SUBSTRING "${header}" 32 8 width)
  string(SUBSTRING "${header}" 40 8 height)
  if(NOT header MATCHES "^89504e470d0a1a0a" OR NOT width STREQUAL height)
    message(FATAL_ERROR "${icon}: not a square PNG image")
  endif()
  math(EXPR size "0x${width}")
  install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ${MV_APP_ID}.png)
endforeach()

# The Debian package: marrowvale-ai_2.3.1_amd64.deb, its dependencies read
# from the libraries the executable links (dpkg-shlibdeps).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${MV_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The description is the one line of the control file's Description.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# The package has no authors of its own to name: the product is its maintainer.
set(CPACK_PACKAGE_CONTACT "${MV_PRODUCT_NAME}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# The install runs with the package's own prefix (/usr) under a staging
# folder, so the desktop entry names /usr/bin/marrowvale-ai.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
include(CPack)
