// compiler/stdlib/stdlib.h
// The standard library's ST texts, compiled into the compiler (generated at build time from
// compiler/stdlib/*.st by embed.cmake), so that an installed compiler needs no files of its own.
// Every compilation adds them to its sources under the names "<builtin>/FILE.st". Any thread.
#pragma once

#include <span>
#include <string>

namespace tavorin::stc {

struct LibraryFile {
    const char* name;  // "<builtin>/timers.st"
    const char* text;
};

// In a fixed order (the file names sorted).
std::span<const LibraryFile> standard_library();

// Every file's name and text, concatenated: part of the build-cache key.
std::string standard_library_text();

}  // namespace tavorin::stc
