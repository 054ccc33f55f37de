# cmake -DINPUT=file -DOUTPUT=file.cpp -P embed_bytes.cmake
# Writes the bytes of INPUT as the array talo::audio::detail::kExpiryWave.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# One line per 32 bytes keeps the generated file readable for a compiler error.
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT}.tmp
  "// Generated from ${INPUT}; do not edit.\n"
  "#include <cstddef>\n\n"
  "namespace talo::audio::detail {\n"
  "extern const unsigned char kExpiryWave[];\n"
  "extern const std::size_t kExpiryWaveSize;\n"
  "const unsigned char kExpiryWave[] = {\n${bytes}\n};\n"
  "const std::size_t kExpiryWaveSize = ${size};\n"
  "} // namespace talo::audio::detail\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
