# The kit of paysync.dll for the cash desk's developer: a ZIP (cpack in the
# win32 build) holding the DLL, the Pascal import unit, the text for the
# host's developer and the SHA-256 sums of those three. The texts get
# Windows line ends.
set(PAYSYNC_KIT_DIR ${PROJECT_BINARY_DIR}/kit)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/README.txt ${PAYSYNC_KIT_DIR}/README.txt
               @ONLY NEWLINE_STYLE CRLF)
configure_file(${PROJECT_SOURCE_DIR}/include/paysync.pas ${PAYSYNC_KIT_DIR}/paysync.pas
               @ONLY NEWLINE_STYLE CRLF)

set(sums ${PAYSYNC_KIT_DIR}/SHA256SUMS)
add_custom_command(OUTPUT ${sums}
    # The kit's copy without the debug sections (3.9 of its 4.7 MB here);
    # code, exports, imports and resources are those of the tested DLL.
    COMMAND ${CMAKE_STRIP} --strip-debug -o ${PAYSYNC_KIT_DIR}/paysync.dll $<TARGET_FILE:paysync_dll>
    COMMAND ${CMAKE_COMMAND} -D KIT_DIR=${PAYSYNC_KIT_DIR} -D FILES=paysync.dll,paysync.pas,README.txt
            -P ${CMAKE_CURRENT_LIST_DIR}/PaysyncSums.cmake
    DEPENDS paysync_dll ${PAYSYNC_KIT_DIR}/README.txt ${PAYSYNC_KIT_DIR}/paysync.pas
            ${CMAKE_CURRENT_LIST_DIR}/PaysyncSums.cmake
    COMMENT "SHA-256 sums of the Windows kit"
    VERBATIM)
add_custom_target(paysync_kit ALL DEPENDS ${sums})

# The files the sums were taken of.
install(FILES ${PAYSYNC_KIT_DIR}/paysync.dll ${PAYSYNC_KIT_DIR}/paysync.pas ${PAYSYNC_KIT_DIR}/README.txt
              ${sums}
        DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_STRIP_FILES OFF)
set(CPACK_PACKAGE_FILE_NAME paysync-${PROJECT_VERSION}-win32)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
