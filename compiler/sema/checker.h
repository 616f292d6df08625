// compiler/sema/checker.h
// The semantic checker: binds every name to its declaration, types every expression (recording
// implicit conversions and resolved calls in the syntax tree's "checker" fields), folds constant
// expressions, checks declarations, statements and the configuration, and builds the checked
// model of symbols.h. Every error of a run is reported into the Diagnostics (a node with an
// error gets the error type, which suppresses follow-on errors); warnings for unused variables
// of functions and VAR_TEMP and for unreachable statements.
//
// Single-threaded. The units must outlive the CheckedProgram (it points into them).
#pragma once

#include <vector>

#include "compiler/sema/symbols.h"
#include "compiler/source/diagnostics.h"
#include "compiler/source/source.h"
#include "compiler/syntax/ast.h"

namespace tavorin::stc::sema {

// units: every file of the program, the standard library's included (a POU is marked standard
// when its file's name starts with "<builtin>/"). The result is complete only when
// diags.has_errors() is false.
CheckedProgram check(std::vector<CompilationUnit>& units, const SourceManager& sources,
                     Diagnostics& diags);

}  // namespace tavorin::stc::sema
