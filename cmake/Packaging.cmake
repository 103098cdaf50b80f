# The Debian package: `cpack -G DEB` in the build directory writes
# stashbin_<version>_<arch>.deb. Its Depends are the shared libraries the
# binary links (found by dpkg-shlibdeps) plus what it loads at run time:
# the colour emoji font of the icon and the popup, and Qt's image plugins for
# TIFF and other copied image formats.
include(GNUInstallDirs)

set(CPACK_PACKAGE_NAME stashbin)
set(CPACK_PACKAGE_VENDOR "Stashbin")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Stashbin maintainers <maintainers@stashbin.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "clipboard history in the system tray")
# CPack puts the summary above it as the synopsis line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Stashbin records every text, link and image copied in any application on
the X11 desktop (and under XWayland) and lists them in a popup opened from
its tray icon, with Super+Shift+V, or with `stashbin --toggle` from a
desktop shortcut. A chosen entry goes back on the clipboard, ready to
paste. The history stays in ~/.stashbin.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# A package is built on the release it is for: its Depends name that release's
# libraries (Debian 13 renamed Qt's in its 64-bit time transition), so the
# release goes into the version, 0.1-1~deb12 or 0.1-1~deb13. The "~" sorts a
# release's package below a plain 0.1-1. STASHBIN_PACKAGE_RELEASE overrides it.
set(stashbin_distribution "")
if(EXISTS /etc/os-release)
    file(STRINGS /etc/os-release stashbin_os_id REGEX "^ID=")
    file(STRINGS /etc/os-release stashbin_os_version REGEX "^VERSION_ID=")
    string(REGEX REPLACE "^ID=\"?([^\"]*)\"?$" "\\1" stashbin_os_id "${stashbin_os_id}")
    string(REGEX REPLACE "^VERSION_ID=\"?([^\"]*)\"?$" "\\1" stashbin_os_version
                         "${stashbin_os_version}")
    if(stashbin_os_id STREQUAL "debian" AND stashbin_os_version MATCHES "^[0-9]+$")
        set(stashbin_distribution "~deb${stashbin_os_version}")
    elseif(stashbin_os_id MATCHES "^[a-z]+$" AND stashbin_os_version MATCHES "^[0-9.]+$")
        set(stashbin_distribution "~${stashbin_os_id}${stashbin_os_version}")
    endif()
endif()
set(STASHBIN_PACKAGE_RELEASE "1${stashbin_distribution}" CACHE STRING
    "Debian revision of the package: 1 and the release it is built on, such as 1~deb12")
set(CPACK_DEBIAN_PACKAGE_RELEASE ${STASHBIN_PACKAGE_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-color-emoji, qt6-image-formats-plugins")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://stashbin.invalid/")
# The autostart entry is a configuration file: an administrator's edit of it
# survives upgrades.
file(WRITE ${CMAKE_BINARY_DIR}/package-control/conffiles "/etc/xdg/autostart/stashbin.desktop\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/package-control/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Debian wants a copyright file and a compressed changelog in the docs.
set(stashbin_doc_dir ${CMAKE_BINARY_DIR}/package-doc)
file(MAKE_DIRECTORY ${stashbin_doc_dir})
configure_file(${PROJECT_SOURCE_DIR}/data/copyright ${stashbin_doc_dir}/copyright COPYONLY)
string(TIMESTAMP stashbin_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${stashbin_doc_dir}/changelog.Debian
    "stashbin (${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}) unstable; urgency=medium\n\n"
    "  * Release ${PROJECT_VERSION}.\n\n"
    " -- ${CPACK_PACKAGE_CONTACT}  ${stashbin_changelog_date}\n")
find_program(STASHBIN_GZIP gzip)
add_custom_command(
    OUTPUT ${stashbin_doc_dir}/changelog.Debian.gz
    COMMAND ${STASHBIN_GZIP} -n -9 -k -f ${stashbin_doc_dir}/changelog.Debian
    DEPENDS ${stashbin_doc_dir}/changelog.Debian
    VERBATIM)
add_custom_target(stashbin_package_doc ALL DEPENDS ${stashbin_doc_dir}/changelog.Debian.gz)
install(FILES ${stashbin_doc_dir}/copyright ${stashbin_doc_dir}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/stashbin)

include(CPack)
