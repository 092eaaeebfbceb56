# Every target of the project builds warning-free with -Wall -Wextra; CI turns
# warnings into errors with -DTDR71X_WERROR=ON.
option(TDR71X_WERROR "Treat compiler warnings as errors" OFF)

function(tdr71x_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra $<$<BOOL:${TDR71X_WERROR}>:-Werror>)
endfunction()

# The host libraries (sim/) also keep implicit narrowing, sign changes and
# shadowed names out: a conversion that can lose a value is written out where
# it is meant, so the ones that remain are the bugs.
set(TDR71X_HOST_WARNINGS -Wshadow -Wconversion -Wsign-conversion)

function(tdr71x_host_warnings target)
    tdr71x_warnings(${target})
    target_compile_options(${target} PRIVATE ${TDR71X_HOST_WARNINGS})
endfunction()
