# Writes a C++ source defining, in namespace NAMESPACE, `const char NAME[]`
# with the bytes of INPUT (NUL-terminated) and `const char NAMESource[]` with
# SOURCE, the input's path as the source tree names it:
#   cmake -DINPUT=in -DOUTPUT=out.cpp -DNAME=kText -DSOURCE=dir/in -DNAMESPACE=ns -P embed_text.cmake
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
set(sixteen "")
foreach(i RANGE 15)
    string(APPEND sixteen "'\\\\x..',")
endforeach()
string(REGEX REPLACE "(${sixteen})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
     "// Made by cmake/embed_text.cmake from ${SOURCE}; do not edit.\n"
     "namespace ${NAMESPACE} {\n"
     "extern const char ${NAME}[];\n"
     "extern const char ${NAME}Source[];\n"
     "const char ${NAME}[] = {\n    ${bytes}'\\0'};\n"
     "const char ${NAME}Source[] = \"${SOURCE}\";\n"
     "}  // namespace ${NAMESPACE}\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
