# cmake -DIMAGES=<path>=<workflow>,... -P require_images.cmake
# Run by ctest before the tests of the target's images: the host build cannot
# build them itself (they come from the cross toolchain's presets), so a missing
# image is one clear failure naming the command that builds it, and the tests
# that need it are not run.
string(REPLACE "," ";" pairs "${IMAGES}")
set(missing "")
foreach(pair IN LISTS pairs)
    string(FIND "${pair}" "=" at REVERSE)
    string(SUBSTRING "${pair}" 0 ${at} image)
    math(EXPR after "${at} + 1")
    string(SUBSTRING "${pair}" ${after} -1 workflow)
    if(NOT EXISTS "${image}")
        string(APPEND missing "${image} is missing: build it with cmake --workflow --preset ${workflow}\n")
    endif()
endforeach()
if(missing)
    message(FATAL_ERROR "${missing}")
endif()
