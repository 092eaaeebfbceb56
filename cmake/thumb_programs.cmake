# Small Thumb programs built with the Arm toolchain into ELF files like the
# firmware's flash image, for the host-side tests and benchmarks of the
# emulator. Each program is one source, <name>.S, <name>.c or <name>.cpp, in
# SOURCE_DIR, with the SOURCES every program of the call shares, linked with
# SOURCE_DIR/program.ld (or LINKER_SCRIPT).
find_program(TDR71X_ARM_GCC arm-none-eabi-gcc REQUIRED)
find_program(TDR71X_ARM_GXX arm-none-eabi-g++ REQUIRED)

function(tdr71x_thumb_programs target)
    cmake_parse_arguments(P "" "SOURCE_DIR;OUTPUT_DIR;LINKER_SCRIPT" "PROGRAMS;SOURCES;FLAGS;LIBS;DEPENDS" ${ARGN})
    set(script ${P_SOURCE_DIR}/program.ld)
    if(P_LINKER_SCRIPT)
        set(script ${P_LINKER_SCRIPT})
    endif()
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
