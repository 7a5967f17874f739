# cmake -DINPUT=<raw RGBA file> -DOUTPUT=<file.cpp> -DWIDTH=<n> -DHEIGHT=<n> -P embed_icon.cmake
# Writes the pixels as the body of embedded_app_icon().
file(SIZE ${INPUT} size)
math(EXPR expected "${WIDTH} * ${HEIGHT} * 4")
if(NOT size EQUAL expected)
  message(FATAL_ERROR "${INPUT} holds ${size} bytes, not the ${expected} of ${WIDTH} x ${HEIGHT} RGBA")
endif()
file(READ ${INPUT} hex HEX)
string(REGEX REPLACE "(........................................................)" "\\1\n    " hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUTPUT}.partial
"// Generated from the application icon when the program is built.
#include \"app_icon.h\"

#include <cstdint>

namespace {

constexpr std::uint8_t k_pixels[] = {
    ${bytes}
};

}  // namespace

shell::ImageView embedded_app_icon() {
    return {${WIDTH}, ${HEIGHT}, k_pixels};
}
")
file(RENAME ${OUTPUT}.partial ${OUTPUT})
