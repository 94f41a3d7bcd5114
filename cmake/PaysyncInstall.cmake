# What `cmake --install` puts where (the GNUInstallDirs layout), and the
# packages CPack makes of it: on Linux the Debian packages libpaysync0 (the
# library), libpaysync-dev (header, CMake package, pkg-config, the
# unversioned link, the Pascal import unit) and paysync (the command and its
# man page); in the cross build the ZIP kit for the cash desk's developer.
include(CMakePackageConfigHelpers)

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(PAYSYNC_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)

set(CPACK_PACKAGE_NAME paysync)
set(CPACK_PACKAGE_VENDOR "paysync developers")
# CPack puts any other summary in front of each Debian package's own
# description; with its default, each package's synopsis is the first line
# of its description.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_NAME} built using CMake")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_STRIP_FILES ON)

if(WIN32)
    include(${CMAKE_CURRENT_LIST_DIR}/PaysyncWin32Kit.cmake)
    include(CPack)
    return()
endif()

set(PAYSYNC_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/paysync)

# ---- the library (libpaysync0) and its development files (libpaysync-dev)

install(TARGETS paysync EXPORT paysyncTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lib NAMELINK_COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/include/paysync.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/include/paysync.pas DESTINATION ${CMAKE_INSTALL_DATADIR}/paysync
        COMPONENT dev)

install(EXPORT paysyncTargets NAMESPACE paysync:: DESTINATION ${PAYSYNC_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/paysyncConfig.cmake.in
    ${PROJECT_BINARY_DIR}/paysyncConfig.cmake INSTALL_DESTINATION ${PAYSYNC_CMAKE_DIR})
# The SONAME changes with the major version, and so does what a consumer
# may ask for.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/paysyncConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/paysyncConfig.cmake ${PROJECT_BINARY_DIR}/paysyncConfigVersion.cmake
        DESTINATION ${PAYSYNC_CMAKE_DIR} COMPONENT dev)

# paysync.pc: the paths relative to ${prefix} where they lie under it. For
# /usr (the packages) the prefix is written as it is, so that pkg-config
# leaves out the system's own folders; for any other the prefix is found
# from the file itself, so that a tree installed there may be moved.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(PAYSYNC_PC_PREFIX "/usr")
else()
    file(RELATIVE_PATH prefix_from_pcdir ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
    string(REGEX REPLACE "/$" "" prefix_from_pcdir "${prefix_from_pcdir}")
    set(PAYSYNC_PC_PREFIX "\${pcfiledir}/${prefix_from_pcdir}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
        set(PAYSYNC_PC_${dir} "${CMAKE_INSTALL_${dir}}")
    else()
        set(PAYSYNC_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
    endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/paysync.pc.in ${PROJECT_BINARY_DIR}/paysync.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/paysync.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

# ---- the command (paysync)

if(PAYSYNC_BUILD_CLI)
    install(TARGETS paysync_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT cli)
    # Manual pages are installed compressed, without name or time stamp in
    # the gzip header, so that two builds give the same bytes.
    configure_file(${PROJECT_SOURCE_DIR}/cli/paysync.1 ${PROJECT_BINARY_DIR}/man/paysync.1 @ONLY)
    set(man ${PROJECT_BINARY_DIR}/man/paysync.1.gz)
    add_custom_command(OUTPUT ${man}
        COMMAND gzip -9nc ${PROJECT_BINARY_DIR}/man/paysync.1 > ${man}
        DEPENDS ${PROJECT_BINARY_DIR}/man/paysync.1
        COMMENT "paysync(1), compressed")
    add_custom_target(paysync_man ALL DEPENDS ${man})
    install(FILES ${man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT cli)
endif()

# ---- the Debian packages

set(paysync_components lib dev)
if(PAYSYNC_BUILD_CLI)
    list(APPEND paysync_components cli)
endif()

# Every Debian package carries its copyright file and its changelog, in
# /usr/share/doc of the package only: a plain `cmake --install` leaves them
# out (EXCLUDE_FROM_ALL), a component install (CPack) has them.
set(changelog ${PROJECT_BINARY_DIR}/debian/changelog.gz)
add_custom_command(OUTPUT ${changelog}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/debian
    COMMAND gzip -9nc ${PAYSYNC_PACKAGING_DIR}/debian/changelog > ${changelog}
    DEPENDS ${PAYSYNC_PACKAGING_DIR}/debian/changelog
    COMMENT "Debian changelog, compressed")
add_custom_target(paysync_debian_changelog ALL DEPENDS ${changelog})

set(CPACK_DEBIAN_LIB_PACKAGE_NAME libpaysync${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libpaysync-dev)
set(CPACK_DEBIAN_CLI_PACKAGE_NAME paysync)
foreach(component IN LISTS paysync_components)
    string(TOUPPER ${component} upper)
    install(FILES ${PAYSYNC_PACKAGING_DIR}/debian/copyright ${changelog}
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME}
            COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${paysync_components})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(PAYSYNC_PACKAGE_MAINTAINER "paysync developers <paysync@example.org>"
    CACHE STRING "Maintainer field of the Debian packages")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PAYSYNC_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Each package depends on exactly the version of the library built with it.
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_COMPONENT_LIB_DESCRIPTION
"library that records cash-desk payments in a Firebird database
libpaysync.so records the payments that a cash desk takes for taxes and
penal decrees in the Firebird database of a document-management system,
each call in one transaction. It loads the Firebird client library
(libfbclient.so.2) at run time.")
set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
# The client library is loaded with dlopen, so no shared-library dependency
# names it.
set(CPACK_DEBIAN_LIB_PACKAGE_DEPENDS libfbclient2)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The symbols the library exports, with the version that first had each,
# for dpkg-shlibdeps of the packages built against it; and the ldconfig
# trigger, the one way dpkg runs ldconfig for it (cmake/PaysyncDebRepack.cmake
# takes out CPack's own ldconfig scripts and adds Multi-Arch: same).
configure_file(${PAYSYNC_PACKAGING_DIR}/debian/libpaysync0.symbols ${PROJECT_BINARY_DIR}/debian/symbols COPYONLY)
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA ${PAYSYNC_PACKAGING_DIR}/debian/triggers
    ${PROJECT_BINARY_DIR}/debian/symbols)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/PaysyncDebRepack.cmake)

set(CPACK_COMPONENT_DEV_DESCRIPTION
"development files of libpaysync
The C header paysync.h (C99, with a C++17 wrapper), the CMake package
(find_package(paysync), target paysync::paysync), paysync.pc for
pkg-config, and the Pascal import unit of paysync.dll.")
set(CPACK_COMPONENT_DEV_DEPENDS lib)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)

set(CPACK_COMPONENT_CLI_DESCRIPTION
"command-line host of libpaysync: init, check, tax, decree, show, audit
paysync tries libpaysync.so on a database as a cash desk calls it: init
creates a development database, check says whether a database can take
payments, tax and decree record tax and penal-decree payments through the
library, show prints the rows a payment changes, audit reports the payment
rows a database holds inconsistently (CSV or JSON for monitoring), and demo
plays a short cash-desk day.")
set(CPACK_COMPONENT_CLI_DEPENDS lib)
set(CPACK_DEBIAN_CLI_PACKAGE_SECTION utils)

include(CPack)
