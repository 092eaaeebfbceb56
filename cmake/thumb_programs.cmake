# Small Thumb programs built with the Arm toolchain into ELF files like the
# firmware's flash image, for the host-side tests and benchmarks of the
# emulator. Each program is one source, <name>.S or <name>.c, in SOURCE_DIR,
# linked with SOURCE_DIR/program.ld.
find_program(TDR71X_ARM_GCC arm-none-eabi-gcc REQUIRED)

function(tdr71x_thumb_programs target)
    cmake_parse_arguments(P "" "SOURCE_DIR;OUTPUT_DIR" "PROGRAMS;FLAGS;LIBS;DEPENDS" ${ARGN})
    set(script ${P_SOURCE_DIR}/program.ld)
    set(outputs)
    foreach(program IN LISTS P_PROGRAMS)
        file(GLOB source ${P_SOURCE_DIR}/${program}.S ${P_SOURCE_DIR}/${program}.c)
        set(elf ${P_OUTPUT_DIR}/${program}.elf)
        add_custom_command(OUTPUT ${elf}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${P_OUTPUT_DIR}
            COMMAND ${TDR71X_ARM_GCC} -mcpu=cortex-m0plus -mthumb -nostdlib -nostartfiles -g
                    -Wa,--fatal-warnings -Wall -Wextra -Werror -ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
                    ${P_FLAGS} -I${P_SOURCE_DIR} -T ${script} -o ${elf} ${source} ${P_LIBS}
            DEPENDS ${source} ${script} ${P_DEPENDS}
            COMMENT "Building Thumb program ${program}.elf"
            VERBATIM)
        list(APPEND outputs ${elf})
    endforeach()
    add_custom_target(${target} ALL DEPENDS ${outputs})
endfunction()
