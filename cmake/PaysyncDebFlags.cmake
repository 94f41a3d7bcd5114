# The compiler and linker flags of a Debian package build, as dpkg-buildflags
# gives them with every hardening feature (stack protector, _FORTIFY_SOURCE,
# format checks, RELRO and BIND_NOW), added to those of the build type. The
# deb preset switches it on; run from the source folder, so that the file
# prefix map makes the paths in the debug data relative to it.
find_program(PAYSYNC_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
foreach(kind CFLAGS CXXFLAGS CPPFLAGS LDFLAGS)
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${PAYSYNC_DPKG_BUILDFLAGS} --get ${kind}
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        OUTPUT_VARIABLE paysync_deb_${kind} OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endforeach()
string(APPEND CMAKE_C_FLAGS " ${paysync_deb_CFLAGS} ${paysync_deb_CPPFLAGS}")
string(APPEND CMAKE_CXX_FLAGS " ${paysync_deb_CXXFLAGS} ${paysync_deb_CPPFLAGS}")
string(APPEND CMAKE_SHARED_LINKER_FLAGS " ${paysync_deb_LDFLAGS}")
string(APPEND CMAKE_EXE_LINKER_FLAGS " ${paysync_deb_LDFLAGS}")
message(STATUS "paysync: Debian build flags: ${paysync_deb_CXXFLAGS} ${paysync_deb_CPPFLAGS} ${paysync_deb_LDFLAGS}")
