# Small Thumb programs built with the Arm toolchain into ELF files like the
# firmware's flash image, for the host-side tests and benchmarks of the
# emulator. Each program is one source, <name>.S, <name>.c or <name>.cpp, in
# SOURCE_DIR, with the SOURCES every program of the call shares, linked with
# SOURCE_DIR/program.ld.
find_program(TDR71X_ARM_GCC arm-none-eabi-gcc REQUIRED)
find_program(TDR71X_ARM_GXX arm-none-eabi-g++ REQUIRED)

function(tdr71x_thumb_programs target)
    cmake_parse_arguments(P "" "SOURCE_DIR;OUTPUT_DIR" "PROGRAMS;SOURCES;FLAGS;LIBS;DEPENDS" ${ARGN})
    set(script ${P_SOURCE_DIR}/program.ld)
    set(outputs)
    foreach(program IN LISTS P_PROGRAMS)
        file(GLOB source ${P_SOURCE_DIR}/${program}.S ${P_SOURCE_DIR}/${program}.c ${P_SOURCE_DIR}/${program}.cpp)
        set(compiler ${TDR71X_ARM_GCC})
        if(source MATCHES "\\.cpp$")
            set(compiler ${TDR71X_ARM_GXX})
        endif()
        set(elf ${P_OUTPUT_DIR}/${program}.elf)
        add_custom_command(OUTPUT ${elf}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${P_OUTPUT_DIR}
            COMMAND ${compiler} -mcpu=cortex-m0plus -mthumb -nostdlib -nostartfiles -g
                    -Wa,--fatal-warnings -Wall -Wextra -Werror -ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
                    ${P_FLAGS} -I${P_SOURCE_DIR} -T ${script} -o ${elf} ${source} ${P_SOURCES} ${P_LIBS}
            DEPENDS ${source} ${P_SOURCES} ${script} ${P_DEPENDS}
            COMMENT "Building Thumb program ${program}.elf"
            VERBATIM)
        list(APPEND outputs ${elf})
    endforeach()
    add_custom_target(${target} ALL DEPENDS ${outputs})
endfunction()

# Test programs on the firmware itself: each program's main, <name>.cpp in
# SOURCE_DIR, linked as the flash image is (the start-up, the linker script,
# newlib-nano) with every firmware module but the demo's own
# (application/slcd_low_power), compiled as the target preset compiles them.
function(tdr71x_firmware_programs target)
    cmake_parse_arguments(P "" "SOURCE_DIR;OUTPUT_DIR" "PROGRAMS" ${ARGN})
    set(modules ${TDR71X_FIRMWARE_SOURCES} device/startup_TDR71X.cpp device/backend/target/assert_hook.cpp)
    list(FILTER modules EXCLUDE REGEX "^application/slcd_low_power/")
    list(TRANSFORM modules PREPEND "${PROJECT_SOURCE_DIR}/")
    set(dirs ${TDR71X_FIRMWARE_INCLUDE_DIRS} device/backend/target)
    list(FILTER dirs EXCLUDE REGEX "^application/slcd_low_power$")
    list(TRANSFORM dirs PREPEND "${PROJECT_SOURCE_DIR}/")
    set(includes ${dirs})
    list(TRANSFORM includes PREPEND "-I")
    set(headers)
    foreach(dir IN LISTS dirs)
        file(GLOB found ${dir}/*.h)
        list(APPEND headers ${found})
    endforeach()
    set(script ${PROJECT_SOURCE_DIR}/device/TDR71X_flash.ld)
    # The firmware's warnings are errors only where its own build's are (TDR71X_WERROR).
    set(werror)
    if(TDR71X_WERROR)
        set(werror -Werror)
    endif()
    set(outputs)
    foreach(program IN LISTS P_PROGRAMS)
        set(source ${P_SOURCE_DIR}/${program}.cpp)
        set(elf ${P_OUTPUT_DIR}/${program}.elf)
        add_custom_command(OUTPUT ${elf}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${P_OUTPUT_DIR}
            COMMAND ${TDR71X_ARM_GXX} -mcpu=cortex-m0plus -mthumb -Os -g -std=c++20
                    -ffunction-sections -fdata-sections -fno-exceptions -fno-rtti -fno-threadsafe-statics
                    -fno-use-cxa-atexit -Wall -Wextra ${werror} -DDEBUG "-D__ASSERT_FUNC=((char *)0)"
                    -ffile-prefix-map=${PROJECT_SOURCE_DIR}/= ${includes}
                    -nostartfiles --specs=nano.specs -Wl,--gc-sections -T ${script}
                    -o ${elf} ${source} ${modules}
            DEPENDS ${source} ${modules} ${headers} ${script}
            COMMENT "Building firmware test program ${program}.elf"
            VERBATIM)
        list(APPEND outputs ${elf})
    endforeach()
    add_custom_target(${target} ALL DEPENDS ${outputs})
endfunction()
