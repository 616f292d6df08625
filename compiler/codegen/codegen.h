// compiler/codegen/codegen.h
// From the checked program to the module's C++: the POU instance structs, their _init__ and
// _body__ functions, the functions, the configuration's resources and tasks, the variable table
// (debugger/variable_table.h), debug_variables.json (format 2) and the identity of the retained
// layout. Pure: it writes no file and runs nothing; the driver does that.
//
// The output is deterministic: the same checked program gives the same bytes. Large programs
// are split into several C++ files so that the C++ compiler's time stays linear in their size.
//
// Single-threaded.
#pragma once

#include <string>
#include <vector>

#include "compiler/sema/symbols.h"
#include "compiler/source/source.h"

namespace tavorin::stc::codegen {

struct GeneratedFile {
    std::string name;  // "plc_program.h", "plc_pous_0.cpp", ...
    std::string text;
};

struct Generated {
    std::vector<GeneratedFile> files;  // the header first, then the .cpp files
    std::string debug_variables_json;  // format 2
    std::string plc_id;                // lower-case hex SHA-256 of the retained layout
    std::string retained_layout;       // what plc_id hashes: "PATH TYPE SIZE\n" per line
    std::string program_name;          // "LUMORAK", or the configuration's name
    std::size_t variable_count = 0;    // entries of the variable table
};

struct Options {
    // Statements (and initialised variables) per generated .cpp file of POU code, and per C++
    // function: the C++ compiler's optimiser is superlinear in the size of one function, so
    // long bodies and inits are split into parts it compiles in linear total time.
    std::size_t statements_per_file = 2000;
    std::size_t statements_per_function = 200;
};

// program must have passed check without errors.
Generated generate(const sema::CheckedProgram& program, const SourceManager& sources,
                   const Options& options = {});

// Lower-case hex SHA-256 of a text (also used by the driver's cache key).
std::string sha256_hex(const std::string& data);

}  // namespace tavorin::stc::codegen
