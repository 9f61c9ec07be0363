# Turns one binary file into a C++ source that defines it as a korvel::release_data::EmbeddedFile.
# Run as: cmake -DINPUT=<file.bin> -DOUTPUT=<file.cpp> -DSYMBOL=<name> -P embed_file.cmake
# Only CMake itself is needed, so this works the same when cross-compiling.

file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
if(hex_length EQUAL 0)
  message(FATAL_ERROR "${INPUT} is empty")
endif()
# Sixteen bytes to a line, each as 0xNN.
string(REPEAT "[0-9a-f]" 32 line_of_hex)
string(REGEX REPLACE "(${line_of_hex})" "\\1\n" hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
get_filename_component(input_name "${INPUT}" NAME)

file(WRITE "${OUTPUT}"
"// Generated from ${input_name} by embed_file.cmake: do not edit.
#include \"catalogue/release_data.h\"

namespace korvel::release_data {
namespace {
const std::uint8_t kBytes[] = {
${bytes}
};
}  // namespace
const EmbeddedFile ${SYMBOL} = {kBytes, sizeof(kBytes)};
}  // namespace korvel::release_data
")
