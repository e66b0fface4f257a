# Writes a C++ source file that holds a file's bytes as an array, so that the program carries
# the file inside it:
#
#   cmake -DINPUT=picture.png -DOUTPUT=out.cpp -DNAME=symbol -DHEADER=ui/bezel.h -P embed.cmake
#
# defines `const unsigned char NAME[]` and `const int32_t NAME_len`, declared in HEADER.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR length "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
get_filename_component(source "${INPUT}" NAME)
file(WRITE "${OUTPUT}.new"
  "// Generated at build time from ${source}; do not edit.\n"
  "#include \"${HEADER}\"\n\n"
  "const unsigned char ${NAME}[] = {\n    ${bytes}\n};\n"
  "const int32_t ${NAME}_len = ${length};\n")
# Only a changed file makes its users rebuild.
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
