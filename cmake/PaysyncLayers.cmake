# The core is built as one static library per folder, each linking only the
# layers below it:
#
#   library (the boundaries)  ->  sync
#   sync   ->  dbman, text, log, rtl
#   dbman  ->  isc, log, rtl
#   text   ->  rtl
#   log    ->  rtl
#   isc    (header only: the client protocol's numbers)
#
# A layer's headers are reachable only through an include root of its own:
# <build>/include-roots/<folder>/<folder> is a link to the folder, so that
# `#include "rtl/AnsiString.h"` resolves exactly where the target links the
# rtl layer (or gets it PUBLIC through a layer it links). An include of a
# layer the target does not link fails to build.

# The include root that exposes the project folder `folder` alone.
function(paysync_include_root folder out_var)
    set(root ${PROJECT_BINARY_DIR}/include-roots/${folder})
    if(NOT EXISTS ${root}/${folder})
        file(MAKE_DIRECTORY ${root})
        file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
    endif()
    set(${out_var} ${root} PARENT_SCOPE)
endfunction()

# paysync_add_layer(NAME [SOURCES ...] [PUBLIC layer ...] [PRIVATE layer ...])
# The static library paysync_NAME from the folder NAME. PUBLIC names the
# layers its headers include, PRIVATE those only its sources include. A
# layer without SOURCES is header only: an INTERFACE library whose include
# root (and PUBLIC layers) reach whoever links it.
function(paysync_add_layer name)
    cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
    paysync_include_root(${name} root)
    list(TRANSFORM ARG_PUBLIC PREPEND paysync_)
    list(TRANSFORM ARG_PRIVATE PREPEND paysync_)
    if(NOT ARG_SOURCES)
        if(ARG_PRIVATE)
            message(FATAL_ERROR "paysync_add_layer(${name}): a header-only layer has no PRIVATE layers")
        endif()
        add_library(paysync_${name} INTERFACE)
        target_include_directories(paysync_${name} INTERFACE ${root})
        target_link_libraries(paysync_${name} INTERFACE ${ARG_PUBLIC})
        return()
    endif()
    add_library(paysync_${name} STATIC ${ARG_SOURCES})
    target_include_directories(paysync_${name} PUBLIC ${root})
    target_link_libraries(paysync_${name} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
endfunction()
