# Writes a C++ source that holds a file's bytes as a constant array.
# cmake -DINPUT=<file> -DOUTPUT=<source> -DHEADER=<include> -DSYMBOL=<name> -P EmbedFile.cmake
file(READ ${INPUT} hex HEX)
file(SIZE ${INPUT} size)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Sixteen bytes a line.
string(REGEX REPLACE "((0x..,){16})" "\\1\n" bytes "${bytes}")
get_filename_component(name ${INPUT} NAME)
file(WRITE ${OUTPUT}.tmp "// Generated from ${name} at build time; not kept in the repository.
#include \"${HEADER}\"

extern const UINT8 ${SYMBOL}[] = {
${bytes}
};
extern const UINTN ${SYMBOL}Size = ${size};
")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
