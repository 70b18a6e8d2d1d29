# Packages made with CPack from what install() puts in place. Settings every generator shares
# come first; each platform's generators keep their own block, so one platform's package never
# picks up another's settings.
set(CPACK_PACKAGE_NAME lumarodns)
set(CPACK_PACKAGE_VENDOR "LumaroDNS")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "find the fastest DNS servers and write them into the connections")
set(CPACK_PACKAGE_CONTACT "LumaroDNS developers <lumarodns@users.noreply.github.com>")
set(CPACK_STRIP_FILES ON)
# Only the package itself: no source package, no per-build folders.
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_OUTPUT_FILE_PREFIX packages)

if(UNIX AND NOT APPLE)
    set(CPACK_GENERATOR DEB)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION net)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
    # The library packages come from what the programs really link (dpkg-shlibdeps).
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    # Connections are NetworkManager's, and an ordinary user writes them through polkit; both
    # programs still start and measure without them.
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "network-manager, pkexec, fonts-arphic-uming | fonts-wqy-zenhei")
    # Qt loads its platform plugin and its Chinese texts at run time, so no library dependency
    # names them.
    if(LUMARO_BUILD_GUI)
        set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-translations-l10n")
    endif()
    set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
        "LumaroDNS measures how quickly each server of a built-in list of public DNS
servers answers a query over UDP, shows the mean times and failures in a
sortable table, and writes the servers a user picks, or the ten fastest in
one click, into the NetworkManager connections of the machine.
.
The package holds the desktop program (lumarodns, its texts in Chinese) and
its command-line twin (lumarodns-cli) for scripts and servers.")
    # Directories in the package are root's and world-readable whatever the build user's umask.
    set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                                    WORLD_READ WORLD_EXECUTE)
endif()

include(CPack)
