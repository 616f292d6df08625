// compiler/sema/checker.h
// The semantic checker: binds every name to its declaration, types every expression (recording
// implicit conversions and resolved calls in the syntax tree's "checker" fields), folds constant
// expressions, checks declarations, statements and the configuration, and builds the checked
// model of symbols.h. Every error of a run is reported into the Diagnostics (a node with an
// error gets the error type, which suppresses follow-on errors); warnings for unused variables
// of functions and VAR_TEMP and for unreachable statements.
//
// What the annotations mean for the code generator:
// - Expr::type is the value's type after any implicit conversion; converted_from, when set, is
//   the type before it (both operands of INT + UINT are converted to DINT).
// - A node with constant set carries its value in folded, already in its type: emit that
//   value rather than its children (the child of -128 as SINT is the literal 128).
// - An untyped literal is typed by its context; without one, an integer is DINT (LINT, ULINT
//   when it needs them) and a real LREAL.
// - Subranges, aliases and STRING(n) share the storage of their base (Type::resolved(),
//   Type::type_code()); no conversion is recorded between them and their base.
// - A call statement's node has the block's type (block call) or the function's result type.
// - __CURRENT_TIME in the library's files is a Symbol of section global, constant, implicit.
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
