// compiler/syntax/parser.h
// The parser of Structured Text: one file's tokens into its CompilationUnit (ast.h). Every
// syntax error goes into Diagnostics with what was expected and what was found; after an error
// the parser skips to a synchronising token (';', END_IF, END_VAR, the end of the POU, ...) and
// goes on, so that one run reports every error of the file. The tree of a file with errors is
// partial but well formed (no null where ast.h promises a node), so later passes may still
// walk it. Nesting deeper than 200 levels is reported instead of exhausting the stack.
// Single-threaded; linear in the size of the file.
#pragma once

#include "compiler/source/diagnostics.h"
#include "compiler/source/source.h"
#include "compiler/syntax/ast.h"

namespace tavorin::stc {

CompilationUnit parse(const SourceManager& sources, FileId file, Diagnostics& diags);

}  // namespace tavorin::stc
