# The Windows boundary of the library: the register-convention entries, the
# host's run-time (borlndmm.dll memory manager, Exception objects, the VCL
# application handle) and the export table. paysync_win32_boundary(target)
# turns a SHARED library target into a DLL the Delphi cash desk can load; the
# target itself brings the core the five entry points call.
enable_language(ASM)

set(PAYSYNC_LIBRARY_DIR ${CMAKE_CURRENT_LIST_DIR}/../library)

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
    target_link_libraries(${target} PRIVATE ${import})
    # No lib prefix, and nothing else in the export table than the .def says.
    set_target_properties(${target} PROPERTIES PREFIX "" IMPORT_PREFIX "" OUTPUT_NAME paysync)
    target_link_options(${target} PRIVATE -static-libgcc -static-libstdc++ -Wl,--exclude-all-symbols)
endfunction()
