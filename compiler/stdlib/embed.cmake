# Writes OUTPUT, a C++ file holding the texts of the standard library's .st files (FILES, a
# ;-separated list) as raw string literals. Run with cmake -P at build time.
list(SORT FILES)
set(body "")
set(entries "")
foreach(file ${FILES})
    get_filename_component(name ${file} NAME)
    file(READ ${file} text)
    string(MAKE_C_IDENTIFIER ${name} id)
    string(APPEND body "const char ${id}[] = R\"tavorin_st(${text})tavorin_st\";\n")
    string(APPEND entries "    {\"<builtin>/${name}\", ${id}},\n")
endforeach()
file(WRITE ${OUTPUT}.tmp "// Generated from compiler/stdlib/*.st by embed.cmake; do not edit.
#include \"compiler/stdlib/stdlib.h\"

namespace tavorin::stc {
namespace {
${body}
const LibraryFile kFiles[] = {
${entries}};
}  // namespace

std::span<const LibraryFile> standard_library() {
    return kFiles;
}

std::string standard_library_text() {
    std::string all;
    for (const LibraryFile& f : kFiles) {
        all += f.name;
        all += '\\n';
        all += f.text;
        all += '\\n';
    }
    return all;
}

}  // namespace tavorin::stc
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
