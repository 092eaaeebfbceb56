# A library found with pkg-config, linked from its static archives where
# every one of them is there (Debian ships most as lib*.a beside the shared
# library): a short run of tdr71x-sim otherwise spends a good part of its
# start in the dynamic loader, resolving and relocating them.
#
# tdr71x_pkg_archives(TARGET MODULE) makes the interface target TARGET: the
# archives of MODULE and of the libraries its static link needs, or, failing
# one of them, the shared libraries. The C library's own (pthread, m, dl, rt)
# stay shared. Only programs link the archives: a shared object that links the
# target gets the shared libraries.
find_package(PkgConfig REQUIRED)

function(tdr71x_pkg_archives target module)
    string(MAKE_C_IDENTIFIER "TDR71X_PKG_${module}" prefix)
    pkg_check_modules(${prefix} REQUIRED IMPORTED_TARGET ${module})
    add_library(${target} INTERFACE)
    set(archives "")
    foreach(lib IN LISTS ${prefix}_STATIC_LIBRARIES)
        if(lib MATCHES "^(pthread|m|dl|rt|c)$")
            list(APPEND archives ${lib})
            continue()
        endif()
        find_library(TDR71X_ARCHIVE_${lib} NAMES lib${lib}.a HINTS ${${prefix}_STATIC_LIBRARY_DIRS} ${${prefix}_LIBRARY_DIRS})
        if(NOT TDR71X_ARCHIVE_${lib})
            message(STATUS "${module}: lib${lib}.a not found, linked shared")
            target_link_libraries(${target} INTERFACE PkgConfig::${prefix})
            return()
        endif()
        list(APPEND archives ${TDR71X_ARCHIVE_${lib}})
    endforeach()
    target_include_directories(${target} INTERFACE ${${prefix}_INCLUDE_DIRS})
    # Programs take the archives; a shared object (the Python module) the
    # shared libraries, as the archives' code is not position-independent.
    target_link_libraries(${target} INTERFACE
        "$<IF:$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>,${archives},PkgConfig::${prefix}>")
endfunction()
