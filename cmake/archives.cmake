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
            set_property(GLOBAL APPEND PROPERTY TDR71X_LINKED_SHARED ${module})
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

# tdr71x_static_program(TARGET): the program linked whole from archives, the
# C library's too (-static), so that the kernel starts it without the dynamic
# loader, which would map, relocate and resolve the C library at every start
# (a sixth of a short run of tdr71x-sim). Where that cannot be (a library
# above linked shared, no libc.a, a sanitizer, whose runtime is shared) only
# the C++ runtime and libgcc are linked in. Exceptions find their frames
# as in a dynamically linked program (see static_eh_frames.c).
include(CheckCXXSourceCompiles)
set(TDR71X_STATIC_EH_FRAMES ${CMAKE_CURRENT_LIST_DIR}/static_eh_frames.c)
function(tdr71x_static_program target)
    get_property(shared GLOBAL PROPERTY TDR71X_LINKED_SHARED)
    if(CMAKE_CXX_FLAGS MATCHES "-fsanitize")
        return()
    endif()
    if(NOT shared)
        set(CMAKE_REQUIRED_LINK_OPTIONS -static)
        check_cxx_source_compiles("int main() { return 0; }" TDR71X_STATIC_LINK_WORKS)
    endif()
    if(NOT shared AND TDR71X_STATIC_LINK_WORKS)
        target_sources(${target} PRIVATE ${TDR71X_STATIC_EH_FRAMES})
        target_link_options(${target} PRIVATE -static -Wl,--eh-frame-hdr
            -Wl,--wrap=__register_frame_info -Wl,--wrap=__deregister_frame_info)
    else()
        target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
    endif()
endfunction()
