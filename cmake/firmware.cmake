# The firmware modules, built for the target and, natively, for the host.
set(TDR71X_FIRMWARE_SOURCES
    application/slcd_low_power/LCD_S401M16KR.cpp
    drivers/vrl_clock.cpp
    drivers/vrl_rtc.cpp
    application/slcd_low_power/main.cpp
    device/system_TDR71X.cpp
    utilities/vrl_str.cpp
    drivers/vrl_lpuart.cpp
    component/uart/lpuart_adapter.cpp
    component/serial_manager/serial_port_uart.cpp
    component/serial_manager/serial_manager.cpp
    utilities/vrl_debug_console.cpp
    utilities/vrl_assert.cpp
    application/hello_world/pin_mux.cpp
    application/hello_world/clock_config.cpp
    application/hello_world/board.cpp
)

set(TDR71X_FIRMWARE_INCLUDE_DIRS
    device
    CMSIS
    drivers
    utilities
    component/serial_manager
    component/uart
    application/slcd_low_power
    application/hello_world
)

# Options every firmware object carries, in both builds: checks compiled in,
# source paths in check reports relative to the repository root, and no
# function names in them (they would only cost flash).
function(tdr71x_firmware_options target backend)
    list(TRANSFORM TDR71X_FIRMWARE_INCLUDE_DIRS PREPEND "${PROJECT_SOURCE_DIR}/" OUTPUT_VARIABLE dirs)
    target_include_directories(${target} PUBLIC ${dirs} "${PROJECT_SOURCE_DIR}/device/backend/${backend}")
    target_compile_definitions(${target} PUBLIC DEBUG "__ASSERT_FUNC=((char *)0)")
    target_compile_options(${target} PUBLIC -UNDEBUG)
    tdr71x_warnings(${target})
endfunction()

# Paths in __FILE__ and debug information relative to the repository root,
# never a path of the build machine; the compiler's command line (which names
# that path) stays out of the debug information too.
# The build directory maps to "." so that a debugger started at the
# repository root finds the sources.
set(TDR71X_PATH_OPTIONS "-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=" "-ffile-prefix-map=${PROJECT_BINARY_DIR}=."
                        -gno-record-gcc-switches)
add_compile_options(${TDR71X_PATH_OPTIONS})
# Link-time optimisation compiles again at the link: the same there.
add_link_options(${TDR71X_PATH_OPTIONS})
