# Writes a C++ source holding the bytes of a file. Run in script mode:
#   cmake -DINPUT=catalog.json -DOUTPUT=catalog_data.cpp -P embed.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
# 32 bytes a line, then every byte as 0xNN.
string(REGEX REPLACE "(................................................................)" "\\1\n"
       hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUTPUT}.tmp"
     "// Written by the build from catalog.json.\n"
     "#include \"catalog/catalog_data.h\"\n\n"
     "namespace noru::catalog_data {\n\n"
     "const unsigned char kBytes[] = {\n${bytes}\n};\n"
     "const std::size_t kSize = ${size};\n\n"
     "}  // namespace noru::catalog_data\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
