# The Debian package: `make package` (cpack -G DEB) gives tavorin-plc_<version>_<arch>.deb with
# the service, the module with its identity and variable description, the web files, the
# systemd unit, the default configuration, the manual page, and the runtime archive with its
# headers and toolchain file for building programs. Depends: comes from dpkg-shlibdeps, plus g++.
if(NOT TARGET tavorin-plc)
    return()
endif()
include(GNUInstallDirs)

# One version for the binary and the package: the one the service prints.
file(STRINGS ${CMAKE_SOURCE_DIR}/host/main.cpp TAVORIN_VERSION_LINE
     REGEX "kVersion = \"[0-9.]+\"")
string(REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+" TAVORIN_VERSION "${TAVORIN_VERSION_LINE}")

set(TAVORIN_PACKAGING ${CMAKE_SOURCE_DIR}/packaging)
set(TAVORIN_DEFAULT_CONFIG ${CMAKE_BINARY_DIR}/tavorin-plc.toml)
set(TAVORIN_MAN_PAGE ${CMAKE_BINARY_DIR}/man/tavorin-plc.1.gz)

# The default configuration is printed by the binary itself, so it lists exactly the options
# that `run` has, each at its default.
add_custom_command(OUTPUT ${TAVORIN_DEFAULT_CONFIG}
    COMMAND $<TARGET_FILE:tavorin-plc> config > ${TAVORIN_DEFAULT_CONFIG}
    DEPENDS tavorin-plc
    COMMENT "Writing the default configuration tavorin-plc.toml" VERBATIM)

# The manual page from the help of every subcommand (help2man runs a wrapper named
# tavorin-plc, so that the page carries the program's own name).
find_program(HELP2MAN help2man REQUIRED)
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/man/tavorin-plc
     CONTENT "#!/bin/sh\nexec ${TAVORIN_PACKAGING}/help-text.sh $<TARGET_FILE:tavorin-plc> \"$@\"\n"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                      WORLD_READ WORLD_EXECUTE)
add_custom_command(OUTPUT ${TAVORIN_MAN_PAGE}
    COMMAND ${HELP2MAN} --no-info --section=1 --version-string=${TAVORIN_VERSION}
            "--name=Tavorin soft-PLC service" --output=${CMAKE_BINARY_DIR}/man/tavorin-plc.1
            ${CMAKE_BINARY_DIR}/man/tavorin-plc
    COMMAND gzip -9 -n -f ${CMAKE_BINARY_DIR}/man/tavorin-plc.1
    DEPENDS tavorin-plc ${TAVORIN_PACKAGING}/help-text.sh
    COMMENT "Writing the manual page tavorin-plc.1" VERBATIM)
add_custom_target(tavorin_package_files ALL DEPENDS ${TAVORIN_DEFAULT_CONFIG} ${TAVORIN_MAN_PAGE})

# The configuration goes where GNUInstallDirs puts it: /etc for the prefix /usr (the package),
# else etc/ under the prefix, so an installation into a prefix writes nothing outside it.
install(CODE "
    if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
        set(tavorin_config_dir /etc/tavorin-plc)
    else()
        set(tavorin_config_dir \${CMAKE_INSTALL_PREFIX}/etc/tavorin-plc)
    endif()
    file(INSTALL FILES ${TAVORIN_DEFAULT_CONFIG} DESTINATION \${tavorin_config_dir})
")
install(FILES ${TAVORIN_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${TAVORIN_PACKAGING}/tavorin-plc.service DESTINATION lib/systemd/system)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavorin-plc)
set(CPACK_PACKAGE_VERSION ${TAVORIN_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "Tavorin maintainers <maintainers@tavorin.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Tavorin soft-PLC: IEC 61131-3 programs as a service")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Runs the PLC module (the built-in program LUMORAK, or a program in Structured Text that "
    "it compiles with g++) as a systemd service with a tick watchdog, optional real-time "
    "priority, retained values kept across restarts, tracing and forcing of its variables, "
    "its log, and Python evaluation.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# g++ builds the programs of the configuration against the runtime archive the package ships.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, g++")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE TAVORIN_DEB_ARCH
                OUTPUT_STRIP_TRAILING_WHITESPACE)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${TAVORIN_DEB_ARCH})
set(CPACK_DEBIAN_FILE_NAME "tavorin-plc_${TAVORIN_VERSION}_${TAVORIN_DEB_ARCH}.deb")
# The configuration is the administrator's once installed: an upgrade asks before replacing it.
file(WRITE ${CMAKE_BINARY_DIR}/packaging/conffiles
     "/etc/tavorin-plc/tavorin-plc.toml\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_BINARY_DIR}/packaging/conffiles ${TAVORIN_PACKAGING}/postinst
    ${TAVORIN_PACKAGING}/prerm ${TAVORIN_PACKAGING}/postrm)
include(CPack)
