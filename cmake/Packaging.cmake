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

if(WIN32)
    # The portable zip and the installer, both made by `cmake --build <build> --target package`
    # (scripts/package-windows.sh does a release build first): lumarodns.exe, lumarodns-cli.exe
    # and the README text; the installer puts them into Program Files with a Start-menu entry.
    set(CPACK_GENERATOR "ZIP;NSIS")
    set(CPACK_PACKAGE_FILE_NAME "lumarodns-${PROJECT_VERSION}-windows-x64")
    set(CPACK_PACKAGE_INSTALL_DIRECTORY "LumaroDNS")
    set(CPACK_PACKAGE_EXECUTABLES "lumarodns;LumaroDNS优化(网页加速)器")
    set(CPACK_NSIS_EXECUTABLES_DIRECTORY ".")
    set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
    set(CPACK_NSIS_PACKAGE_NAME "LumaroDNS")
    set(CPACK_NSIS_DISPLAY_NAME "LumaroDNS优化(网页加速)器")
    set(CPACK_NSIS_INSTALLED_ICON_NAME "lumarodns.exe")
    set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
    set(CPACK_NSIS_MUI_ICON "${PROJECT_BINARY_DIR}/src/win32/lumarodns.ico")
    set(CPACK_NSIS_MUI_UNIICON "${PROJECT_BINARY_DIR}/src/win32/lumarodns.ico")
    # CMake's installer script is an ANSI 32-bit one; the Chinese names of the Start-menu entry
    # need NSIS's Unicode mode, and a 64-bit program gets a 64-bit installer (Wine without its
    # 32-bit half runs only that). The target must be chosen before anything else in the script.
    set(lumaro_nsis_dir ${PROJECT_BINARY_DIR}/nsis-template)
    set(lumaro_nsis_template ${CMAKE_ROOT}/Modules/Internal/CPack/NSIS.template.in)
    file(READ ${lumaro_nsis_template} lumaro_bom LIMIT 3 HEX)
    if(lumaro_bom STREQUAL "efbbbf")
        file(READ ${lumaro_nsis_template} lumaro_nsis OFFSET 3)
    else()
        file(READ ${lumaro_nsis_template} lumaro_nsis)
    endif()
    # An upgrade removes the older version silently first; it keeps the user's DNS settings and
    # files (NsisUninstall.nsh).
    set(lumaro_upgrade_call "ExecWait '\"$0\" /S _?=$3'")
    string(FIND "${lumaro_nsis}" "${lumaro_upgrade_call}" lumaro_at)
    if(lumaro_at EQUAL -1)
        message(FATAL_ERROR "CPack's NSIS template no longer removes an older version as expected")
    endif()
    string(REPLACE "${lumaro_upgrade_call}" "ExecWait '\"$0\" /S /KEEPSETTINGS _?=$3'" lumaro_nsis "${lumaro_nsis}")
    file(WRITE ${lumaro_nsis_dir}/NSIS.template.in "Target amd64-unicode\n${lumaro_nsis}")
    configure_file(${CMAKE_ROOT}/Modules/Internal/CPack/NSIS.InstallOptions.ini.in
                   ${lumaro_nsis_dir}/NSIS.InstallOptions.ini.in COPYONLY)
    set(CPACK_MODULE_PATH ${lumaro_nsis_dir} ${CMAKE_MODULE_PATH})
    # The uninstaller puts back the DNS settings the program saved and removes the files it made.
    # Written into CPack's configuration as they are, quotes included.
    set(CPACK_VERBATIM_VARIABLES ON)
    set(CPACK_NSIS_DEFINES "!include \"${PROJECT_SOURCE_DIR}/cmake/NsisUninstall.nsh\"")
    set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "!insertmacro LumaroUninstall")
    # The installer's licence page shows the project's terms, not CMake's default text.
    set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/resources/package/copyright)
endif()

include(CPack)
