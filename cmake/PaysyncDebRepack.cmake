# Run by CPack after it made the Debian packages (CPACK_POST_BUILD_SCRIPTS).
# CPack gives a library package under /usr/lib a postinst and a postrm that
# call ldconfig, beside the package's own ldconfig trigger; the postrm also
# keeps the package in state "rc" after a removal. Nor can CPack write the
# Multi-Arch field. The library package is unpacked, left with the trigger
# alone, marked Multi-Arch: same, and built again.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    get_filename_component(name ${package} NAME)
    if(NOT name MATCHES "^libpaysync[0-9]+_")
        continue()
    endif()
    set(tree ${CPACK_TOPLEVEL_DIRECTORY}/repack-${name})
    file(REMOVE_RECURSE ${tree})
    execute_process(COMMAND dpkg-deb -R ${package} ${tree} COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE ${tree}/DEBIAN/postinst ${tree}/DEBIAN/postrm)
    file(READ ${tree}/DEBIAN/control control)
    if(NOT control MATCHES "(^|\n)Multi-Arch:")
        string(REGEX REPLACE "(^|\n)(Architecture: [^\n]*\n)" "\\1\\2Multi-Arch: same\n" control "${control}")
        file(WRITE ${tree}/DEBIAN/control "${control}")
    endif()
    execute_process(COMMAND dpkg-deb --root-owner-group -Zxz -b ${tree} ${package}
                    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE ${tree})
endforeach()
