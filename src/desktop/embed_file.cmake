# Turns a binary file into a C++ header with its bytes: cmake -DINPUT=.. -DOUTPUT=.. -DNAME=.. -P
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n  "
       bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT} at build time. Do not edit.\n#pragma once\n\n"
  "#include <cstddef>\n\nnamespace ovelo::embedded {\n\n"
  "inline constexpr unsigned char ${NAME}[] = {\n  ${bytes}\n};\n"
  "inline constexpr std::size_t ${NAME}_size = ${byte_count};\n\n}  // namespace ovelo::embedded\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
