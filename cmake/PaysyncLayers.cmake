# The core is built as one static library per folder, each linking only the
# layers below it:
#
#   library (the boundaries)  ->  sync
#   sync   ->  dbman, text, log, rtl
#   dbman  ->  ibx (privately), log, rtl
#   ibx    ->  isc, rtl       (the connection layer, folder dbman/ibx)
#   text   ->  rtl
#   log    ->  rtl
#   isc    (header only: the client protocol's numbers)
#
# A layer's headers are reachable only through an include root of its own:
# <build>/include-roots/<name>/<folder> is a link to the folder, so that
# `#include "rtl/AnsiString.h"` resolves exactly where the target links the
# rtl layer (or gets it PUBLIC through a layer it links). An include of a
# layer the target does not link fails to build. A layer whose folder holds
# another layer's folder (dbman holds dbman/ibx) gets a folder of links to
# its own entries instead, so that the inner layer stays out of its root.

# The include root that exposes the project folder `folder` alone, less the
# subfolders named after EXCLUDE.
function(paysync_include_root folder out_var)
    cmake_parse_arguments(ARG "" "" "EXCLUDE" ${ARGN})
    string(MAKE_C_IDENTIFIER "${folder}" id)
    set(root ${PROJECT_BINARY_DIR}/include-roots/${id})
    if(ARG_EXCLUDE)
        # The folder's entries as they are when configuring: a header added
        # later reconfigures the build.
        file(GLOB entries CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/${folder}
             ${PROJECT_SOURCE_DIR}/${folder}/*.h)
        # A build tree made before the inner layer was split off has a link
        # to the whole folder there.
        if(IS_SYMLINK ${root}/${folder})
            file(REMOVE ${root}/${folder})
        endif()
        file(MAKE_DIRECTORY ${root}/${folder})
        foreach(entry IN LISTS entries)
            if(NOT EXISTS ${root}/${folder}/${entry})
                file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder}/${entry} ${root}/${folder}/${entry} SYMBOLIC)
            endif()
        endforeach()
    elseif(NOT EXISTS ${root}/${folder})
        cmake_path(GET folder PARENT_PATH parent)
        file(MAKE_DIRECTORY ${root}/${parent})
        file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
    endif()
    set(${out_var} ${root} PARENT_SCOPE)
endfunction()

# paysync_add_layer(NAME [SOURCES ...] [FOLDER folder] [EXCLUDE subfolder ...]
#                   [PUBLIC layer ...] [PRIVATE layer ...])
# The static library paysync_NAME from the folder FOLDER (NAME when not
# given). PUBLIC names the layers its headers include, PRIVATE those only
# its sources include; EXCLUDE the subfolders that are layers of their own.
# A layer without SOURCES is header only: an INTERFACE library whose include
# root (and PUBLIC layers) reach whoever links it.
function(paysync_add_layer name)
    cmake_parse_arguments(ARG "" "FOLDER" "SOURCES;PUBLIC;PRIVATE;EXCLUDE" ${ARGN})
    if(NOT ARG_FOLDER)
        set(ARG_FOLDER ${name})
    endif()
    if(ARG_EXCLUDE)
        paysync_include_root(${ARG_FOLDER} root EXCLUDE ${ARG_EXCLUDE})
    else()
        paysync_include_root(${ARG_FOLDER} root)
    endif()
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
