# Every target of the project builds warning-free with -Wall -Wextra; CI turns
# warnings into errors with -DTDR71X_WERROR=ON.
option(TDR71X_WERROR "Treat compiler warnings as errors" OFF)

function(tdr71x_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra $<$<BOOL:${TDR71X_WERROR}>:-Werror>)
endfunction()
