# The Windows boundary of the library: the register-convention entries, the
# host's run-time (borlndmm.dll memory manager, Exception objects, the VCL
# application handle) and the export table. paysync_win32_boundary(target)
# turns a SHARED library target into a DLL the Delphi cash desk can load; the
# entry points it wraps are those of the sync layer.
enable_language(ASM)
enable_language(RC)

set(PAYSYNC_LIBRARY_DIR ${PROJECT_SOURCE_DIR}/library)

# The connection layer includes the client's ibase.h. Only that one header
# is given to the cross compiler, never the rest of the build machine's
# /usr/include.
set(PAYSYNC_CLIENT_INCLUDE ${PROJECT_BINARY_DIR}/client-include)
configure_file(${PAYSYNC_IBASE_H} ${PAYSYNC_CLIENT_INCLUDE}/ibase.h COPYONLY)
target_include_directories(paysync_ibx SYSTEM PRIVATE ${PAYSYNC_CLIENT_INCLUDE})

# Every DLL and program of this build in one folder, as the cash desk has
# them beside each other.
set(PAYSYNC_WIN32_OUTPUT ${PROJECT_BINARY_DIR}/bin)

function(paysync_win32_boundary target)
    set(import ${CMAKE_CURRENT_BINARY_DIR}/${target}_borlndmm.a)
    add_custom_command(OUTPUT ${import}
        COMMAND ${CMAKE_DLLTOOL} -d ${PAYSYNC_LIBRARY_DIR}/borlndmm.def -l ${import}
        DEPENDS ${PAYSYNC_LIBRARY_DIR}/borlndmm.def
        COMMENT "Import library of borlndmm.dll")
    add_custom_target(${target}_borlndmm DEPENDS ${import})
    add_dependencies(${target} ${target}_borlndmm)

    target_sources(${target} PRIVATE
        ${PAYSYNC_LIBRARY_DIR}/WinEntry.S
        ${PAYSYNC_LIBRARY_DIR}/WinExports.cpp
        ${PAYSYNC_LIBRARY_DIR}/WinHost.cpp
        ${PAYSYNC_LIBRARY_DIR}/paysync.def)
    paysync_include_root(library library_root)
    target_include_directories(${target} PRIVATE ${library_root})
    target_link_libraries(${target} PRIVATE ${import} paysync_sync paysync_log)
    # Nothing else in the export table than the .def says, and no import
    # library of our own: the cash desk finds the entries by name.
    set_target_properties(${target} PROPERTIES
        PREFIX ""
        RUNTIME_OUTPUT_DIRECTORY ${PAYSYNC_WIN32_OUTPUT}
        LINK_DEPENDS ${PAYSYNC_LIBRARY_DIR}/paysync.def)
    target_link_options(${target} PRIVATE -static-libgcc -static-libstdc++ -Wl,--exclude-all-symbols
        -Wl,--no-undefined)
endfunction()

add_library(paysync_dll SHARED)
paysync_win32_boundary(paysync_dll)
set_target_properties(paysync_dll PROPERTIES OUTPUT_NAME paysync)
# The version resource: file and product version and a description, which
# the file's properties on Windows show.
configure_file(${PAYSYNC_LIBRARY_DIR}/paysync.rc.in ${PROJECT_BINARY_DIR}/paysync.rc @ONLY)
target_sources(paysync_dll PRIVATE ${PROJECT_BINARY_DIR}/paysync.rc)

if(PAYSYNC_BUILD_TESTS)
    enable_testing()
    add_subdirectory(${PROJECT_SOURCE_DIR}/tests/win32 ${PROJECT_BINARY_DIR}/tests/win32)
endif()
