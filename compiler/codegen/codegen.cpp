// compiler/codegen/codegen.cpp
// The code generator. One Emitter walks the checked program:
//   1. the POUs reachable from the program instances (instance structs, functions), in the
//      checker's dependency order, with the STRUCT types they use before them;
//   2. each POU's _init__ and _body__ (or the function), statement by statement, each with a
//      comment naming its FILE:LINE, every assignment through iec_assign;
//   3. the configuration: global cells, resources, tasks, config_init__/config_run__;
//   4. the variable table and debug_variables.json from one walk over every instance's cells,
//      which also yields the offsets, checked against the C++ layout by static_asserts.
#include "compiler/codegen/codegen.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <stdexcept>

namespace tavorin::stc::codegen {

using sema::Elementary;
using sema::Type;

std::string sha256_hex(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

namespace {

// ---- Types -------------------------------------------------------------------------------------

struct ElemInfo {
    const char* iec;  // "INT"
    const char* cxx;  // "IEC_INT"
    uint32_t size;
    uint32_t align;
};

const ElemInfo kElem[sema::kElementaryCount] = {
    {"REAL", "IEC_REAL", 4, 4},   {"LREAL", "IEC_LREAL", 8, 8},     {"SINT", "IEC_SINT", 1, 1},
    {"INT", "IEC_INT", 2, 2},     {"DINT", "IEC_DINT", 4, 4},       {"LINT", "IEC_LINT", 8, 8},
    {"USINT", "IEC_USINT", 1, 1}, {"UINT", "IEC_UINT", 2, 2},       {"UDINT", "IEC_UDINT", 4, 4},
    {"ULINT", "IEC_ULINT", 8, 8}, {"TIME", "IEC_TIME", 8, 4},       {"BYTE", "IEC_BYTE", 1, 1},
    {"WORD", "IEC_WORD", 2, 2},   {"DWORD", "IEC_DWORD", 4, 4},     {"LWORD", "IEC_LWORD", 8, 8},
    {"BOOL", "IEC_BOOL", 1, 1},   {"STRING", "IEC_STRING", 127, 1}, {"DATE", "IEC_DATE", 8, 4},
    {"TOD", "IEC_TOD", 8, 4},     {"DT", "IEC_DT", 8, 4},
};

const ElemInfo& info(Elementary e) {
    return kElem[static_cast<int>(e)];
}

const Type* R(const Type* t) {
    return t ? t->resolved() : nullptr;
}

bool is_cell(const Type* t) {
    switch (R(t)->kind) {
        case Type::Kind::elementary:
        case Type::Kind::string:
        case Type::Kind::enumeration:
        case Type::Kind::subrange:
            return true;
        default:
            return false;
    }
}

bool is_block(const Type* t) {
    const auto k = R(t)->kind;
    return k == Type::Kind::function_block || k == Type::Kind::program;
}

Elementary elem(const Type* t) {
    const Type* r = R(t);
    if (r->kind == Type::Kind::subrange && r->base) return R(r->base)->elem;
    if (r->kind == Type::Kind::enumeration) return Elementary::INT;
    return r->elem;
}

bool is_signed_int(Elementary e) {
    return e == Elementary::SINT || e == Elementary::INT || e == Elementary::DINT ||
           e == Elementary::LINT;
}
bool is_unsigned_int(Elementary e) {
    return e == Elementary::USINT || e == Elementary::UINT || e == Elementary::UDINT ||
           e == Elementary::ULINT;
}
bool is_bits(Elementary e) {
    return e == Elementary::BYTE || e == Elementary::WORD || e == Elementary::DWORD ||
           e == Elementary::LWORD;
}
bool is_int_like(Elementary e) {
    return is_signed_int(e) || is_unsigned_int(e) || is_bits(e);
}
bool is_real(Elementary e) {
    return e == Elementary::REAL || e == Elementary::LREAL;
}
bool is_timeish(Elementary e) {
    return e == Elementary::TIME || e == Elementary::DATE || e == Elementary::TOD ||
           e == Elementary::DT;
}

const char* cxx_of(const Type* t) {
    return info(elem(t)).cxx;
}

// STRING(n) keeps at most n characters; 126 (the storage) for plain STRING.
uint32_t string_max(const Type* t) {
    const Type* r = R(t);
    if (r->kind == Type::Kind::string && r->string_length > 0) return r->string_length;
    return 126;
}

const std::set<std::string>& cxx_reserved() {
    static const std::set<std::string> words = {
        "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break",
        "case", "catch", "char", "char8_t", "char16_t", "char32_t", "class", "compl", "concept",
        "const", "consteval", "constexpr", "constinit", "const_cast", "continue", "co_await",
        "co_return", "co_yield", "decltype", "default", "delete", "do", "double", "dynamic_cast",
        "else", "enum", "explicit", "export", "extern", "false", "float", "for", "friend", "goto",
        "if", "inline", "int", "long", "mutable", "namespace", "new", "noexcept", "not", "not_eq",
        "nullptr", "operator", "or", "or_eq", "private", "protected", "public", "register",
        "reinterpret_cast", "requires", "return", "short", "signed", "sizeof", "static",
        "static_assert", "static_cast", "struct", "switch", "template", "this", "thread_local",
        "throw", "true", "try", "typedef", "typeid", "typename", "union", "unsigned", "using",
        "virtual", "void", "volatile", "wchar_t", "while", "xor", "xor_eq", "main", "data__",
        "retain", "abort", "exit", "printf", "errno", "assert", "offsetof", "NULL", "EOF", "stdin",
        "stdout", "stderr", "signal", "time", "clock", "div", "abs", "fabs", "sqrt", "sin", "cos",
        "tan", "exp", "log", "pow", "floor", "ceil", "round", "trunc", "memcpy", "memset", "strlen",
        "free", "malloc", "system", "select", "read", "write", "open", "close", "index", "y0", "y1",
        "yn", "j0", "j1", "jn", "gamma", "remove", "rename", "link", "sync", "kill", "pause",
        "sleep", "alarm", "wait", "fork", "pipe", "dup", "access", "environ",
        // macros of the C and C++ headers and of the module's own headers
        "STR_MAX_LEN", "TV_EXPORT", "TV_HIDDEN", "TV_DEBUG_STORAGE", "EXIT_SUCCESS", "EXIT_FAILURE",
        "RAND_MAX", "BUFSIZ", "FILENAME_MAX", "FOPEN_MAX", "TMP_MAX", "SEEK_SET", "SEEK_CUR",
        "SEEK_END", "CHAR_BIT", "CHAR_MAX", "CHAR_MIN", "SCHAR_MAX", "SCHAR_MIN", "UCHAR_MAX",
        "SHRT_MAX", "SHRT_MIN", "USHRT_MAX", "INT_MAX", "INT_MIN", "UINT_MAX", "LONG_MAX",
        "LONG_MIN", "ULONG_MAX", "LLONG_MAX", "LLONG_MIN", "ULLONG_MAX", "INT8_MAX", "INT8_MIN",
        "INT16_MAX", "INT16_MIN", "INT32_MAX", "INT32_MIN", "INT64_MAX", "INT64_MIN", "UINT8_MAX",
        "UINT16_MAX", "UINT32_MAX", "UINT64_MAX", "SIZE_MAX", "PTRDIFF_MAX", "INTPTR_MAX",
        "UINTPTR_MAX", "NAN", "INFINITY", "HUGE_VAL", "HUGE_VALF", "FP_NAN", "FP_INFINITE",
        "FP_ZERO", "FP_NORMAL", "FP_SUBNORMAL", "M_PI", "M_E", "EDOM", "ERANGE", "EILSEQ", "EINTR",
        "EINVAL", "ENOENT", "ENOMEM", "EAGAIN", "EBADF", "EACCES", "EEXIST", "EPERM", "EIO",
        "ENOSPC", "EPIPE", "EBUSY", "ETIMEDOUT", "EFAULT", "ECHILD", "E2BIG", "ENOEXEC", "ESRCH",
        "ENXIO", "CLOCK_REALTIME", "CLOCK_MONOTONIC", "CLOCKS_PER_SEC", "WEOF", "MB_LEN_MAX",
        "FLT_MAX", "FLT_MIN", "DBL_MAX", "DBL_MIN", "FLT_EPSILON", "DBL_EPSILON", "SIGINT",
        "SIGTERM", "SIGKILL", "SIGSEGV", "SIGABRT", "SIGALRM", "SIGCHLD", "SIGHUP", "SIGPIPE",
        "SIGUSR1", "SIGUSR2", "PATH_MAX", "NDEBUG", "unix", "linux", "i386"};
    return words;
}

// The C++ name of an ST name: as declared, unless C++ or the module reserves it.
std::string cxx_name(const std::string& name) {
    if (cxx_reserved().count(name) || name.find("__") != std::string::npos ||
        (!name.empty() && name[0] == '_'))
        return "st_" + name + "_";
    return name;
}

// ---- Layout (offsets of cells, as the C++ compiler lays out the structs) ---------------------

struct Layout {
    uint64_t size = 0;
    uint64_t align = 1;
};

uint64_t round_up(uint64_t v, uint64_t a) {
    return (v + a - 1) / a * a;
}

// Native blocks whose structs carry bookkeeping after their cells (python_bridge/py_ext.h).
Layout native_tail(const std::string& key) {
    if (key == "PYTHON_EVAL" || key == "PYTHON_POLL") return {32, 8};
    return {0, 1};
}

// The members of an instance struct: the POU's variables that live in it.
std::vector<const sema::Symbol*> instance_members(const sema::Pou& pou) {
    std::vector<const sema::Symbol*> out;
    for (const sema::Symbol* s : pou.variables) {
        if (s->section == VarSection::external || s->section == VarSection::global ||
            s->section == VarSection::config_access)
            continue;
        out.push_back(s);
    }
    return out;
}

// Instances of more than kGroup members hold them in consecutive sub-structs p0__, p1__, ...:
// the C++ compiler's time for one struct grows with the square of its member count.
constexpr std::size_t kGroup = 256;

bool grouped(const sema::Pou& p) {
    return !p.native && instance_members(p).size() > kGroup;
}

class Layouts {
  public:
    Layout of(const Type* t) {
        t = R(t);
        if (is_cell(t)) {
            const ElemInfo& e = info(elem(t));
            return {round_up(e.size + 1, e.align), e.align};
        }
        auto it = cache_.find(t);
        if (it != cache_.end()) return it->second;
        Layout l;
        if (t->kind == Type::Kind::array) {
            const Layout el = of(t->element);
            uint64_t n = 1;
            for (const auto& d : t->dims) n *= static_cast<uint64_t>(d.count());
            l = {el.size * n, el.align};
        } else if (t->kind == Type::Kind::structure) {
            uint64_t off = 0, al = 1;
            for (const auto& m : t->members) {
                const Layout ml = of(m.type);
                off = round_up(off, ml.align) + ml.size;
                al = std::max(al, ml.align);
            }
            l = {round_up(off, al), al};
        } else if (is_block(t) && t->pou) {
            uint64_t off = 0, al = 1;
            const auto members = instance_members(*t->pou);
            for (const sema::Symbol* s : members) al = std::max(al, member_layout(*s).align);
            if (!members.empty()) {
                off = member_offset(t, members.size() - 1) + member_layout(*members.back()).size;
                if (grouped(*t->pou)) off = round_up(off, al);
            }
            if (t->pou->native) {
                const Layout tail = native_tail(t->pou->key);
                off = round_up(off, tail.align) + tail.size;
                al = std::max(al, tail.align);
            }
            l = {round_up(std::max<uint64_t>(off, 1), al), al};
        }
        cache_[t] = l;
        return l;
    }

    Layout member_layout(const sema::Symbol& s) {
        if (s.section == VarSection::in_out) return {8, 8};
        return of(s.type);
    }

    // Offset of member `index` of an instance or struct (computed once per type).
    uint64_t member_offset(const Type* owner, std::size_t index) {
        owner = R(owner);
        auto it = offsets_.find(owner);
        if (it == offsets_.end()) {
            std::vector<uint64_t> list;
            uint64_t off = 0;
            auto place = [&](Layout ml) {
                off = round_up(off, ml.align);
                list.push_back(off);
                off += ml.size;
            };
            if (owner->kind == Type::Kind::structure) {
                for (const auto& m : owner->members) place(of(m.type));
            } else if (!grouped(*owner->pou)) {
                for (const sema::Symbol* s : instance_members(*owner->pou))
                    place(member_layout(*s));
            } else {
                // Each group a struct of its own: aligned as its strictest member, size rounded.
                const auto members = instance_members(*owner->pou);
                for (std::size_t g = 0; g < members.size(); g += kGroup) {
                    const std::size_t end = std::min(members.size(), g + kGroup);
                    uint64_t al = 1;
                    for (std::size_t i = g; i < end; ++i)
                        al = std::max(al, member_layout(*members[i]).align);
                    const uint64_t start = round_up(off, al);
                    uint64_t in = 0;
                    for (std::size_t i = g; i < end; ++i) {
                        const Layout ml = member_layout(*members[i]);
                        in = round_up(in, ml.align);
                        list.push_back(start + in);
                        in += ml.size;
                    }
                    off = start + round_up(in, al);
                }
            }
            it = offsets_.emplace(owner, std::move(list)).first;
        }
        return index < it->second.size() ? it->second[index] : 0;
    }

    // The C++ member path of an instance member: "NAME", or "p3__.NAME" in a grouped instance.
    std::string member_path(const sema::Pou& p, const sema::Symbol* s) {
        const std::string n = cxx_name(s->name);
        if (p.native) return n;
        auto it = index_.find(&p);
        if (it == index_.end()) {
            std::map<const sema::Symbol*, std::size_t> idx;
            const auto members = instance_members(p);
            for (std::size_t i = 0; i < members.size(); ++i) idx[members[i]] = i;
            it = index_.emplace(&p, std::move(idx)).first;
        }
        if (it->second.size() <= kGroup) return n;
        return "p" + std::to_string(it->second[s] / kGroup) + "__." + n;
    }

  private:
    std::map<const Type*, Layout> cache_;
    std::map<const Type*, std::vector<uint64_t>> offsets_;
    std::map<const sema::Pou*, std::map<const sema::Symbol*, std::size_t>> index_;
};

// ---- Text helpers ----------------------------------------------------------------------------

std::string cxx_string_literal(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 32 && c < 127 && c != '?') {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        }
    }
    return out + "\"";
}

std::string real_text(double v, bool single) {
    if (std::isnan(v))
        return single ? "std::numeric_limits<float>::quiet_NaN()"
                      : "std::numeric_limits<double>::quiet_NaN()";
    if (std::isinf(v))
        return std::string(v < 0 ? "-" : "") + (single ? "std::numeric_limits<float>::infinity()"
                                                       : "std::numeric_limits<double>::infinity()");
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    std::string s = buf;
    if (s.find_first_of(".eE") == std::string::npos) s += ".0";
    return single ? "static_cast<IEC_REAL>(" + s + ")" : s;
}

// An integer constant of a C type, written so that no narrowing or overflow can occur.
std::string int_text(bool negative, uint64_t magnitude, Elementary e) {
    const char* c = info(e).cxx;
    if (!negative) {
        if (magnitude > 0x7fffffffULL)
            return std::string(c) + "(" + std::to_string(magnitude) + "ULL)";
        return std::string(c) + "{" + std::to_string(magnitude) + "}";
    }
    if (magnitude == 0) return std::string(c) + "{0}";
    if (is_unsigned_int(e) || is_bits(e)) {
        // Wraps like the integer arithmetic (only reachable through folded constants).
        return "iec_neg<" + std::string(c) + ">(" + c + "(" + std::to_string(magnitude) + "ULL))";
    }
    if (magnitude == 0x8000000000000000ULL) return std::string(c) + "(-9223372036854775807LL - 1)";
    return std::string(c) + "(-" + std::to_string(magnitude) + "LL)";
}

// ---- The emitter -------------------------------------------------------------------------------

struct Path {
    std::string cxx;                    // the cell (or aggregate) expression
    std::vector<std::string> checks;    // "iec_index_ok(i0__, 1, 10, site)" conditions
    std::vector<std::string> bindings;  // "const auto i0__ = ...;" in order
    int bit = -1;                       // W.3: the bit of the cell cxx (a bit string) or -1
    std::string word;                   // W.3: the cell's C++ type
};

// The value of the bit p names, as IEC_BOOL.
std::string bit_read(const Path& p) {
    return "IEC_BOOL((static_cast<uint64_t>(iec_get(" + p.cxx + ")) >> " + std::to_string(p.bit) +
           ") & 1u)";
}

// The assignment of v to the cell p names; for a bit, the cell's other bits unchanged. The
// value is computed inside iec_assign, so that a forced cell skips it.
std::string store(const Path& p, const std::string& v) {
    if (p.bit < 0) return "iec_assign(" + p.cxx + ", [&] { return " + v + "; });";
    const std::string word = "static_cast<uint64_t>(iec_get(" + p.cxx + "))";
    const std::string mask = "(uint64_t{1} << " + std::to_string(p.bit) + ")";
    return "iec_assign(" + p.cxx + ", [&] { return static_cast<" + p.word + ">(iec_to_bool(" + v +
           ") ? (" + word + " | " + mask + ") : (" + word + " & ~" + mask + ")); });";
}

class Emitter {
  public:
    Emitter(const sema::CheckedProgram& p, const SourceManager& s, const Options& o)
        : prog_(p), sources_(s), opts_(o) {}

    Generated run();

  private:
    // POU and type collection
    void collect();
    void reach_type(const Type* t);
    void reach_pou(const sema::Pou* p);
    void reach_stmts(const StmtList& list);
    void reach_expr(const Expr* e);

    // declarations
    void emit_struct_type(const Type* t, std::string& out);
    std::string member_decl(const std::string& name, const Type* t);
    void emit_pou_struct(const sema::Pou& p, std::string& out);
    std::string function_signature(const sema::Pou& p);

    // definitions
    void emit_pou(const sema::Pou& p);
    void emit_init_of(const std::string& path, const Type* t, const Initializer* init,
                      const std::optional<LiteralValue>& value, const std::string& retain,
                      int depth);
    std::string default_value(const Type* t);
    std::string const_value(const LiteralValue& v, const Type* t);

    // statements
    void stmts(const StmtList& list);
    void stmt(const Stmt& s);
    void line(const std::string& text);
    void assign_stmt(const Stmt& s);
    std::string program_run(const sema::ProgramInstance& pi, const std::string& instance);
    void call_stmt(const Expr& call);
    void block_call(const Expr& call);
    void if_stmt(const Stmt& s);
    void case_stmt(const Stmt& s);
    void for_stmt(const Stmt& s);

    // expressions
    std::string expr(const Expr* e);
    std::string raw_expr(const Expr* e);
    std::string convert(const std::string& v, const Type* from, const Type* to);
    std::string unary(const Expr* e);
    std::string binary(const Expr* e);
    std::string compare(BinaryOp op, const std::string& a, const std::string& b, const Type* t);
    std::string call_expr(const Expr* e);
    std::string std_call(const Expr* e, const sema::CallInfo& ci);
    std::string user_function_call(const Expr* e, const sema::CallInfo& ci);
    // A call with EN := and/or ENO => as one expression: the call only while EN, ENO := EN.
    std::string en_eno(const std::string& call, const std::string& type, const std::string& none,
                       const sema::BoundArg* en, const sema::BoundArg* eno);
    std::string read_path(const Expr* e);
    Path path(const Expr* e);
    std::string root_path(const sema::Symbol* s);
    std::string fault_site(SourceLoc loc, const std::string& what);
    std::string where(SourceLoc loc) const;
    std::string unique(const char* stem) { return stem + std::to_string(counter_++) + "__"; }

    // open a path's index checks as nested scopes in statement context
    int open_path(const Path& p);
    void close_path(int depth);

    // configuration and table
    void emit_configuration(std::string& out);
    void walk_cells(const std::string& path, const std::string& cxx, const Type* t,
                    const sema::Symbol* sym, const std::string& instance, uint64_t offset,
                    bool retained);
    void table_entry(const std::string& path, const std::string& cxx, const Type* t,
                     const sema::Symbol* sym, const std::string& instance, uint64_t offset,
                     bool retained);

    const sema::CheckedProgram& prog_;
    const SourceManager& sources_;
    const Options& opts_;
    Layouts layouts_;

    std::vector<const sema::Pou*> pous_;  // reachable, in dependency order
    std::set<const sema::Pou*> reached_pous_;
    std::vector<const Type*> struct_order_;
    std::set<const Type*> reached_types_;
    std::set<std::string> native_headers_;

    // the POU being emitted
    const sema::Pou* pou_ = nullptr;
    std::string body_;
    int indent_ = 1;
    int counter_ = 0;
    std::size_t statements_in_file_ = 0;
    std::vector<std::string> pou_files_;
    std::string current_file_;

    std::vector<std::string> fault_texts_;

    // table
    std::string table_;
    std::string asserts_;
    nlohmann::ordered_json vars_ = nlohmann::ordered_json::array();
    std::size_t entries_ = 0;
    uint64_t value_bytes_ = 0;
    std::string retained_;
    std::string instance_type_;  // the C++ struct of the instance walked (offsetof checks)
    bool in_chunk_ = false;      // emitting a part of a split body: RETURN returns 1
    std::string part_decls_;     // prototypes of the parts of split inits and bodies
    std::vector<GeneratedFile> files_;
    std::string config_decls_;
    nlohmann::ordered_json resources_json_;

    void flush_file();
    static std::size_t count_statements(const Stmt& s);
};

std::string Emitter::where(SourceLoc loc) const {
    if (!loc.valid() || loc.file >= sources_.size()) return "?";
    return sources_.file(loc.file).name + ":" + std::to_string(loc.line);
}

std::string Emitter::fault_site(SourceLoc loc, const std::string& what) {
    fault_texts_.push_back(where(loc) + ": " + what);
    return "iec_fault_sites__[" + std::to_string(fault_texts_.size() - 1) + "]";
}

// ---- Collection
// ----------------------------------------------------------------------------------

void Emitter::reach_type(const Type* t) {
    t = R(t);
    if (!t || reached_types_.count(t)) return;
    if (t->kind == Type::Kind::array) {
        reach_type(t->element);
        return;
    }
    if (t->kind == Type::Kind::structure) {
        reached_types_.insert(t);
        for (const auto& m : t->members) reach_type(m.type);
        struct_order_.push_back(t);
        return;
    }
    if (is_block(t) && t->pou) reach_pou(t->pou);
}

void Emitter::reach_pou(const sema::Pou* p) {
    if (!p || reached_pous_.count(p)) return;
    reached_pous_.insert(p);
    for (const sema::Symbol* s : p->variables) reach_type(s->type);
    if (p->return_type) reach_type(p->return_type);
    if (p->body && !p->native) reach_stmts(*p->body);
}

void Emitter::reach_stmts(const StmtList& list) {
    for (const StmtPtr& s : list) {
        if (!s) continue;
        reach_expr(s->target.get());
        reach_expr(s->value.get());
        reach_expr(s->call.get());
        for (const auto& b : s->branches) {
            reach_expr(b.condition.get());
            reach_stmts(b.body);
        }
        reach_stmts(s->else_body);
        reach_expr(s->selector.get());
        for (const auto& c : s->cases) reach_stmts(c.body);
        reach_expr(s->from.get());
        reach_expr(s->to.get());
        reach_expr(s->by.get());
        reach_expr(s->condition.get());
        reach_stmts(s->body);
    }
}

void Emitter::reach_expr(const Expr* e) {
    if (!e) return;
    if (e->resolved_call && e->resolved_call->pou) reach_pou(e->resolved_call->pou);
    reach_expr(e->base.get());
    for (const auto& i : e->indices) reach_expr(i.get());
    reach_expr(e->lhs.get());
    reach_expr(e->rhs.get());
    reach_expr(e->callee.get());
    for (const auto& a : e->args) reach_expr(a.value.get());
}

void Emitter::collect() {
    for (const sema::Configuration* c : prog_.configurations) {
        for (const sema::Symbol* g : c->globals) reach_type(g->type);
        for (const sema::Resource* r : c->resources) {
            for (const sema::Symbol* g : r->globals) reach_type(g->type);
            for (const sema::ProgramInstance* pi : r->programs) reach_pou(pi->program);
        }
    }
    for (const sema::Pou* p : prog_.pous)
        if (reached_pous_.count(p)) pous_.push_back(p);
    for (const sema::Pou* p : pous_) {
        if (!p->native) continue;
        for (const std::string& pr : p->pragmas) {
            const auto q1 = pr.find('"');
            const auto q2 = pr.rfind('"');
            if (q1 != std::string::npos && q2 > q1)
                native_headers_.insert(pr.substr(q1 + 1, q2 - q1 - 1));
        }
    }
}

// ---- Declarations ------------------------------------------------------------------------------

std::string array_suffix(const Type* t) {
    std::string s;
    for (const auto& d : R(t)->dims) s += "[" + std::to_string(d.count()) + "]";
    return s;
}

// The innermost element type of (possibly nested) arrays, and all the dimensions.
const Type* innermost(const Type* t, std::string& dims) {
    t = R(t);
    while (t->kind == Type::Kind::array) {
        dims += array_suffix(t);
        t = R(t->element);
    }
    return t;
}

std::string type_name_cxx(const Type* t) {
    t = R(t);
    if (is_cell(t)) return std::string("ValueCell<") + cxx_of(t) + ">";
    if (t->kind == Type::Kind::structure) return cxx_name(t->name);
    if (is_block(t)) return cxx_name(t->pou->name);
    return "void";
}

std::string Emitter::member_decl(const std::string& name, const Type* t) {
    std::string dims;
    const Type* in = innermost(t, dims);
    return type_name_cxx(in) + " " + name + dims;
}

void Emitter::emit_struct_type(const Type* t, std::string& out) {
    const std::string name = cxx_name(t->name);
    out += "// STRUCT " + t->name + "\nstruct " + name + " {\n";
    for (const auto& m : t->members) out += "    " + member_decl(cxx_name(m.name), m.type) + ";\n";
    out += "};\n";
    out += "inline void iec_copy(" + name + "& d, const " + name + "& s) {\n";
    for (const auto& m : t->members) {
        const std::string n = cxx_name(m.name);
        out += "    iec_copy(d." + n + ", s." + n + ");\n";
    }
    out += "}\n\n";
}

void Emitter::emit_pou_struct(const sema::Pou& p, std::string& out) {
    const std::string name = cxx_name(p.name);
    out += std::string("// ") +
           (p.kind == PouDecl::Kind::program ? "PROGRAM " : "FUNCTION_BLOCK ") + p.name +
           "\nstruct " + name + " {\n";
    auto decl = [&](const sema::Symbol* s) {
        if (s->section == VarSection::in_out)
            return "    " + type_name_cxx(s->type) + "* " + cxx_name(s->name) + ";\n";
        return "    " + member_decl(cxx_name(s->name), s->type) + ";\n";
    };
    const auto members = instance_members(p);
    if (grouped(p)) {
        std::string whole;
        out.resize(out.size() - (std::string("struct ") + name + " {\n").size());
        for (std::size_t g = 0; g < members.size(); g += kGroup) {
            const std::string part = name + "__part" + std::to_string(g / kGroup);
            out += "struct " + part + " {\n";
            for (std::size_t i = g; i < std::min(members.size(), g + kGroup); ++i)
                out += decl(members[i]);
            out += "};\n";
            whole += "    " + part + " p" + std::to_string(g / kGroup) + "__;\n";
        }
        out += "struct " + name + " {\n" + whole;
    } else {
        for (const sema::Symbol* s : members) out += decl(s);
    }
    out += "};\n";
    const char* exp = p.kind == PouDecl::Kind::program ? "TV_EXPORT " : "";
    out += std::string(exp) + "void " + name + "_init__(" + name + "* data__, IEC_BOOL retain);\n";
    out += std::string(exp) + "void " + name + "_body__(" + name + "* data__);\n";
    out += "inline void iec_copy(" + name + "& d, const " + name + "& s) {\n";
    for (const sema::Symbol* s : instance_members(p)) {
        if (s->section == VarSection::in_out) continue;
        // A native block's struct has no iec_copy (its bookkeeping is not copied either).
        std::string dims;
        const Type* in = innermost(s->type, dims);
        if (is_block(in) && in->pou && in->pou->native) continue;
        const std::string n = layouts_.member_path(p, s);
        out += "    iec_copy(d." + n + ", s." + n + ");\n";
    }
    out += "}\n\n";
}

std::string Emitter::function_signature(const sema::Pou& p) {
    std::string sig = (p.return_type ? std::string(cxx_of(p.return_type)) : "void");
    if (p.return_type && !is_cell(p.return_type)) sig = "void";
    sig += " " + cxx_name(p.name) + "(";
    bool first = true;
    auto sep = [&] {
        if (!first) sig += ", ";
        first = false;
    };
    for (const sema::Symbol* s : p.inputs) {
        sep();
        if (is_cell(s->type))
            sig += std::string(cxx_of(s->type)) + " " + cxx_name(s->name) + "__arg";
        else
            sig += "const " + member_decl("(&" + cxx_name(s->name) + "__arg)", s->type);
    }
    for (const sema::Symbol* s : p.in_outs) {
        sep();
        sig += member_decl("(&" + cxx_name(s->name) + ")", s->type);
    }
    for (const sema::Symbol* s : p.outputs) {
        sep();
        sig += member_decl("(&" + cxx_name(s->name) + ")", s->type);
    }
    if (p.return_type && !is_cell(p.return_type)) {
        // A STRUCT result is written into the caller's object.
        sep();
        sig += member_decl("(&result__)", p.return_type);
    }
    return sig + ")";
}

// ---- Constants and initial values ---------------------------------------------------------------

std::string Emitter::const_value(const LiteralValue& v, const Type* t) {
    const Elementary e = elem(t);
    using K = LiteralValue::Kind;
    switch (v.kind) {
        case K::integer:
        case K::boolean:
            if (e == Elementary::BOOL) return v.magnitude ? "IEC_BOOL{1}" : "IEC_BOOL{0}";
            if (is_real(e)) {
                const double d = v.negative ? -static_cast<double>(v.magnitude)
                                            : static_cast<double>(v.magnitude);
                return real_text(d, e == Elementary::REAL);
            }
            if (is_timeish(e))
                return "iec_int_to_time(" + int_text(v.negative, v.magnitude, Elementary::LINT) +
                       ")";
            if (e == Elementary::STRING) return "IEC_STRING{}";
            return int_text(v.negative, v.magnitude, e);
        case K::real:
            if (is_real(e)) return real_text(v.real, e == Elementary::REAL);
            if (is_int_like(e))
                return "iec_real_to_int<" + std::string(info(e).cxx) + ">(" +
                       real_text(v.real, false) + ")";
            return real_text(v.real, false);
        case K::duration:
        case K::date:
        case K::time_of_day:
        case K::date_time:
            return "IEC_TIME{" + std::to_string(static_cast<int32_t>(v.seconds)) + ", " +
                   std::to_string(v.nanoseconds) + "}";
        case K::string: {
            std::string text = v.text;
            const uint32_t max = string_max(t);
            if (text.size() > max) text.resize(max);
            return "iec_str_lit(" + cxx_string_literal(text) + ", " + std::to_string(text.size()) +
                   ")";
        }
    }
    return "{}";
}

std::string Emitter::default_value(const Type* t) {
    const Type* r = R(t);
    // A named type's default (TYPE LEVEL : INT := 50), else an enumeration's first value.
    for (const Type* a = t; a; a = a->kind == Type::Kind::alias ? a->target : nullptr) {
        if (a->default_value) return const_value(*a->default_value, r);
        if (a->kind != Type::Kind::alias) break;
    }
    if (r->default_value) return const_value(*r->default_value, r);
    if (r->kind == Type::Kind::enumeration && !r->enumerators.empty())
        return "IEC_INT(" + std::to_string(r->enumerators.front().value) + ")";
    if (r->kind == Type::Kind::subrange && r->min > 0)
        return int_text(false, static_cast<uint64_t>(r->min), elem(r));
    const Elementary e = elem(r);
    if (e == Elementary::STRING) return "IEC_STRING{}";
    if (is_timeish(e)) return "IEC_TIME{0, 0}";
    return std::string(info(e).cxx) + "{0}";
}

// Flattens an array initializer ([3(0), 1, 2]) into one initializer per element (null: default).
void flatten_array_init(const Initializer* init, std::vector<const Initializer*>& out) {
    if (!init) return;
    for (const auto& item : init->items) {
        int64_t n = 1;
        if (item.repeat && item.repeat->folded) {
            const auto& f = *item.repeat->folded;
            n = f.negative ? 0 : static_cast<int64_t>(f.magnitude);
        }
        for (int64_t i = 0; i < n; ++i) out.push_back(item.value.get());
    }
}

void Emitter::emit_init_of(const std::string& path, const Type* t, const Initializer* init,
                           const std::optional<LiteralValue>& value, const std::string& retain,
                           int depth) {
    const Type* r = R(t);
    if (is_cell(r)) {
        std::string v;
        if (value) {
            v = const_value(*value, t);
        } else if (init && init->kind == Initializer::Kind::expr && init->expr) {
            v = expr(init->expr.get());
        } else {
            v = default_value(t);
        }
        if (elem(r) == Elementary::STRING && string_max(r) < 126)
            v = "iec_str_fit(" + v + ", " + std::to_string(string_max(r)) + ")";
        line("iec_init(" + path + ", " + v + ", " + retain + ");");
        ++statements_in_file_;
        return;
    }
    if (r->kind == Type::Kind::array) {
        std::vector<const Initializer*> items;
        if (init && init->kind == Initializer::Kind::array) flatten_array_init(init, items);
        uint64_t count = 1;
        for (const auto& d : r->dims) count *= static_cast<uint64_t>(d.count());
        // Index of element k in the C arrays of the dimensions, last index fastest.
        auto element_path = [&](uint64_t k) {
            std::string idx;
            for (std::size_t d = r->dims.size(); d-- > 0;) {
                const uint64_t n = static_cast<uint64_t>(r->dims[d].count());
                idx = "[" + std::to_string(k % n) + "]" + idx;
                k /= n;
            }
            return path + idx;
        };
        uint64_t explicit_items = std::min<uint64_t>(items.size(), count);
        for (uint64_t k = 0; k < explicit_items; ++k) {
            const Initializer* it = items[k];
            std::optional<LiteralValue> v;
            if (it && it->kind == Initializer::Kind::expr && it->expr && it->expr->folded)
                v = it->expr->folded;
            emit_init_of(element_path(k), r->element, it, v, retain, depth + 1);
        }
        if (explicit_items < count) {
            // The rest take the element's default: one loop over the contiguous storage, seen
            // as a flat array of the innermost element type.
            const std::string k = "k" + std::to_string(depth) + "__";
            const std::string el = "e" + std::to_string(depth) + "__";
            std::string dims;
            const Type* in = innermost(r, dims);
            std::string first = path;
            const auto levels = std::count(dims.begin(), dims.end(), '[');
            for (long i = 0; i < levels; ++i) first += "[0]";
            line("for (uint64_t " + k + " = " + std::to_string(explicit_items) + "; " + k + " < " +
                 std::to_string(count) + "; ++" + k + ") {");
            ++indent_;
            line("auto& " + el + " = (&" + first + ")[" + k + "];");
            emit_init_of(el, in, nullptr, std::nullopt, retain, depth + 1);
            --indent_;
            line("}");
        }
        return;
    }
    if (r->kind == Type::Kind::structure) {
        for (const auto& m : r->members) {
            const Initializer* mi = m.init;
            std::optional<LiteralValue> mv = m.init_value;
            if (init && init->kind == Initializer::Kind::structure) {
                for (const auto& item : init->members) {
                    if (item.member.key == m.key) {
                        mi = item.value.get();
                        mv.reset();
                        if (mi && mi->kind == Initializer::Kind::expr && mi->expr &&
                            mi->expr->folded)
                            mv = mi->expr->folded;
                    }
                }
            }
            emit_init_of(path + "." + cxx_name(m.name), m.type, mi, mv, retain, depth + 1);
        }
        return;
    }
    if (is_block(r)) {
        line(cxx_name(r->pou->name) + "_init__(&" + path + ", " + retain + ");");
        ++statements_in_file_;
        if (init && init->kind == Initializer::Kind::structure) {
            for (const auto& item : init->members) {
                const sema::Symbol* m = r->pou->find(item.member.key);
                if (!m) continue;
                std::optional<LiteralValue> mv;
                const Initializer* mi = item.value.get();
                if (mi && mi->kind == Initializer::Kind::expr && mi->expr && mi->expr->folded)
                    mv = mi->expr->folded;
                emit_init_of(path + "." + layouts_.member_path(*r->pou, m), m->type, mi, mv, retain,
                             depth + 1);
            }
        }
    }
}

// ---- POUs -------------------------------------------------------------------------------------

void Emitter::line(const std::string& text) {
    body_.append(static_cast<std::size_t>(indent_) * 4, ' ');
    body_ += text;
    body_ += '\n';
}

void Emitter::emit_pou(const sema::Pou& p) {
    pou_ = &p;
    const std::string name = cxx_name(p.name);
    if (p.kind == PouDecl::Kind::function) {
        body_ += "// FUNCTION " + p.name + " (" + where(p.loc) + ")\n";
        body_ += function_signature(p) + " {\n";
        indent_ = 1;
        if (p.return_type && is_cell(p.return_type)) {
            line("ValueCell<" + std::string(cxx_of(p.return_type)) + "> result__{};");
            emit_init_of("result__", p.return_type, nullptr, std::nullopt, "0", 0);
        } else if (p.return_type) {
            emit_init_of("result__", p.return_type, nullptr, std::nullopt, "0", 0);
        }
        for (const sema::Symbol* s : p.inputs) {
            const std::string n = cxx_name(s->name);
            if (is_cell(s->type))
                line("ValueCell<" + std::string(cxx_of(s->type)) + "> " + n + "{" + n +
                     "__arg, 0};");
            else {
                // An array or struct input: the function works on its own copy.
                line(member_decl(n, s->type) + ";");
                line("std::memcpy(&" + n + ", &" + n + "__arg, sizeof " + n + ");");
            }
        }
        for (const sema::Symbol* s : p.variables) {
            if (s->section != VarSection::local && s->section != VarSection::temp) continue;
            line(member_decl(cxx_name(s->name), s->type) + "{};");
            emit_init_of(cxx_name(s->name), s->type, s->init, s->init_value, "0", 0);
        }
        if (p.body) stmts(*p.body);
        if (p.return_type && is_cell(p.return_type)) line("return iec_get(result__);");
        body_ += "}\n\n";
        return;
    }
    // init, split into parts of a few thousand cells for large instances
    const std::string kind = p.kind == PouDecl::Kind::program ? "PROGRAM " : "FUNCTION_BLOCK ";
    body_ += "// " + kind + p.name + " (" + where(p.loc) + ")\n";
    const auto members = instance_members(p);
    std::vector<std::string> init_parts;
    std::size_t part_start = statements_in_file_;
    auto open_init_part = [&] {
        const std::string fn = name + "_init_" + std::to_string(init_parts.size()) + "__";
        init_parts.push_back(fn);
        body_ += "void " + fn + "(" + name + "* data__, IEC_BOOL retain) {\n";
        body_ += "    (void)retain;\n";
        part_start = statements_in_file_;
    };
    indent_ = 1;
    open_init_part();
    for (const sema::Symbol* s : members) {
        if (statements_in_file_ - part_start >= opts_.statements_per_function) {
            body_ += "}\n\n";
            if (statements_in_file_ >= opts_.statements_per_file) flush_file();
            open_init_part();
        }
        const std::string path = "data__->" + layouts_.member_path(p, s);
        if (s->section == VarSection::in_out) {
            line(path + " = nullptr;");
            continue;
        }
        std::optional<LiteralValue> v = s->init_value;
        if (s->implicit && (s->key == "EN" || s->key == "ENO")) {
            LiteralValue t;
            t.kind = LiteralValue::Kind::boolean;
            t.magnitude = 1;
            v = t;
        }
        emit_init_of(path, s->type, s->init, v, s->retain ? "IEC_BOOL{1}" : "retain", 0);
    }
    body_ += "}\n\n";
    body_ += "void " + name + "_init__(" + name + "* data__, IEC_BOOL retain) {\n";
    for (const std::string& fn : init_parts) body_ += "    " + fn + "(data__, retain);\n";
    body_ += "}\n\n";
    for (const std::string& fn : init_parts)
        part_decls_ += "void " + fn + "(" + name + "* data__, IEC_BOOL retain);\n";

    // body: parts of a few thousand statements, each returning 1 when a RETURN ended the call
    const StmtList empty;
    const StmtList& list = p.body ? *p.body : empty;
    std::vector<std::vector<const Stmt*>> chunks(1);
    std::size_t count = 0;
    for (const StmtPtr& st : list) {
        if (!st) continue;
        const std::size_t n = count_statements(*st);
        if (count + n > opts_.statements_per_function && !chunks.back().empty()) {
            chunks.emplace_back();
            count = 0;
        }
        chunks.back().push_back(st.get());
        count += n;
    }
    auto prologue = [&] {
        if (p.kind == PouDecl::Kind::function_block && members.size() >= 2) {
            const std::string en = "data__->" + layouts_.member_path(p, members[0]);
            const std::string eno = "data__->" + layouts_.member_path(p, members[1]);
            line("if (!iec_get(" + en + ")) {");
            line("    iec_assign(" + eno + ", [] { return IEC_BOOL{0}; });");
            line("    return;");
            line("}");
            line("iec_assign(" + eno + ", [] { return IEC_BOOL{1}; });");
        }
        // VAR_TEMP starts from its initial value in every call.
        for (const sema::Symbol* s : members) {
            if (s->section != VarSection::temp) continue;
            emit_init_of("data__->" + layouts_.member_path(p, s), s->type, s->init, s->init_value,
                         "IEC_BOOL{0}", 0);
        }
    };
    if (chunks.size() == 1) {
        body_ += "void " + name + "_body__(" + name + "* data__) {\n";
        indent_ = 1;
        prologue();
        for (const Stmt* st : chunks[0]) stmt(*st);
        body_ += "}\n\n";
        return;
    }
    std::vector<std::string> parts;
    for (std::size_t c = 0; c < chunks.size(); ++c) {
        const std::string fn = name + "_body_" + std::to_string(c) + "__";
        parts.push_back(fn);
        part_decls_ += "int " + fn + "(" + name + "* data__);\n";
        body_ += "int " + fn + "(" + name + "* data__) {\n";
        indent_ = 1;
        in_chunk_ = true;
        for (const Stmt* st : chunks[c]) stmt(*st);
        in_chunk_ = false;
        line("return 0;");
        body_ += "}\n\n";
        if (statements_in_file_ >= opts_.statements_per_file) flush_file();
    }
    body_ += "void " + name + "_body__(" + name + "* data__) {\n";
    indent_ = 1;
    prologue();
    for (const std::string& fn : parts) line("if (" + fn + "(data__)) return;");
    body_ += "}\n\n";
}

// ---- Statements -------------------------------------------------------------------------------

void Emitter::stmts(const StmtList& list) {
    for (const StmtPtr& s : list)
        if (s) stmt(*s);
}

void Emitter::stmt(const Stmt& s) {
    ++statements_in_file_;
    if (s.kind != Stmt::Kind::empty) line("// " + where(s.loc));
    switch (s.kind) {
        case Stmt::Kind::assign:
            assign_stmt(s);
            break;
        case Stmt::Kind::call:
            call_stmt(*s.call);
            break;
        case Stmt::Kind::if_:
            if_stmt(s);
            break;
        case Stmt::Kind::case_:
            case_stmt(s);
            break;
        case Stmt::Kind::for_:
            for_stmt(s);
            break;
        case Stmt::Kind::while_:
            line("while (" + expr(s.condition.get()) + ") {");
            ++indent_;
            stmts(s.body);
            --indent_;
            line("}");
            break;
        case Stmt::Kind::repeat:
            line("do {");
            ++indent_;
            stmts(s.body);
            --indent_;
            line("} while (!(" + expr(s.condition.get()) + "));");
            break;
        case Stmt::Kind::exit:
            line("break;");
            break;
        case Stmt::Kind::continue_:
            line("continue;");
            break;
        case Stmt::Kind::return_:
            if (pou_->kind == PouDecl::Kind::function && pou_->return_type &&
                is_cell(pou_->return_type))
                line("return iec_get(result__);");
            else if (in_chunk_)
                line("return 1;");
            else
                line("return;");
            break;
        case Stmt::Kind::empty:
            break;
    }
}

int Emitter::open_path(const Path& p) {
    if (p.bindings.empty()) return 0;
    line("{");
    ++indent_;
    for (std::size_t i = 0; i < p.bindings.size(); ++i) {
        line(p.bindings[i]);
        line("if (" + p.checks[i] + ") {");
        ++indent_;
    }
    return static_cast<int>(p.bindings.size()) + 1;
}

void Emitter::close_path(int depth) {
    for (int i = 0; i < depth; ++i) {
        --indent_;
        line("}");
    }
}

// The value to store into a cell of type `to`, from an expression already converted to it.
std::string store_value(const std::string& v, const Type* to) {
    if (elem(to) == Elementary::STRING && string_max(to) < 126)
        return "iec_str_fit(" + v + ", " + std::to_string(string_max(to)) + ")";
    if (elem(to) == Elementary::BOOL) return v;
    return v;
}

void Emitter::assign_stmt(const Stmt& s) {
    const Path target = path(s.target.get());
    const int depth = open_path(target);
    const Type* tt = s.target->type;
    if (is_cell(tt)) {
        line(store(target, store_value(expr(s.value.get()), tt)));
    } else {
        // An array, struct or block instance: cell by cell, each cell's forcing respected.
        const Path src = path(s.value.get());
        const int d2 = open_path(src);
        line("iec_copy(" + target.cxx + ", " + src.cxx + ");");
        close_path(d2);
    }
    close_path(depth);
}

void Emitter::call_stmt(const Expr& call) {
    const sema::CallInfo* ci = call.resolved_call;
    if (ci && ci->kind == sema::CallInfo::Kind::block) {
        block_call(call);
        return;
    }
    line("(void)" + expr(&call) + ";");
}

void Emitter::block_call(const Expr& call) {
    const sema::CallInfo& ci = *call.resolved_call;
    const Path inst = path(ci.instance ? ci.instance : call.callee.get());
    const int depth = open_path(inst);
    const std::string base = inst.cxx;
    // Inputs and in-outs before the call, outputs after it; each an assignment of its own.
    for (const sema::BoundArg& a : ci.args) {
        if (a.output || !a.param || !a.value) continue;
        const std::string member = base + "." + layouts_.member_path(*ci.pou, a.param);
        if (a.param->section == VarSection::in_out) {
            const Path p = path(a.value);
            line(member + " = &" + p.cxx + ";");
            continue;
        }
        if (is_cell(a.param->type)) {
            line("iec_assign(" + member + ", [&] { return " +
                 store_value(expr(a.value), a.param->type) + "; });");
        } else {
            const Path src = path(a.value);
            const int d2 = open_path(src);
            line("iec_copy(" + member + ", " + src.cxx + ");");
            close_path(d2);
        }
    }
    line(cxx_name(ci.pou->name) + "_body__(&" + base + ");");
    for (const sema::BoundArg& a : ci.args) {
        if (!a.output || !a.param || !a.value) continue;
        const Path t = path(a.value);
        const int d2 = open_path(t);
        std::string v = "iec_get(" + base + "." + layouts_.member_path(*ci.pou, a.param) + ")";
        if (!is_cell(a.param->type)) {
            line("iec_copy(" + t.cxx + ", " + base + "." + layouts_.member_path(*ci.pou, a.param) +
                 ");");
        } else {
            if (a.negated) v = "iec_not_bool(" + v + ")";
            v = convert(v, a.param->type, a.value->type);
            line(store(t, store_value(v, a.value->type)));
        }
        close_path(d2);
    }
    close_path(depth);
}

void Emitter::if_stmt(const Stmt& s) {
    for (std::size_t i = 0; i < s.branches.size(); ++i) {
        const auto& b = s.branches[i];
        line(std::string(i == 0 ? "if (" : "} else if (") + expr(b.condition.get()) + ") {");
        ++indent_;
        stmts(b.body);
        --indent_;
    }
    if (s.has_else || !s.else_body.empty()) {
        line("} else {");
        ++indent_;
        stmts(s.else_body);
        --indent_;
    }
    line("}");
}

void Emitter::case_stmt(const Stmt& s) {
    const std::string sel = unique("sel");
    line("{");
    ++indent_;
    line("const auto " + sel + " = " + expr(s.selector.get()) + ";");
    bool first = true;
    for (const auto& c : s.cases) {
        std::string cond;
        for (const auto& l : c.labels) {
            if (!cond.empty()) cond += " || ";
            if (l.high)
                cond += "(" + sel + " >= " + expr(l.low.get()) + " && " + sel +
                        " <= " + expr(l.high.get()) + ")";
            else
                cond += sel + " == " + expr(l.low.get());
        }
        if (cond.empty()) cond = "false";
        line(std::string(first ? "if (" : "} else if (") + cond + ") {");
        first = false;
        ++indent_;
        stmts(c.body);
        --indent_;
    }
    if (!s.else_body.empty() || s.has_else) {
        if (first) {
            line("{");
        } else {
            line("} else {");
        }
        ++indent_;
        stmts(s.else_body);
        --indent_;
        line("}");
    } else if (!first) {
        line("}");
    }
    --indent_;
    line("}");
}

void Emitter::for_stmt(const Stmt& s) {
    const Type* ct = s.control->type;
    const std::string T = cxx_of(ct);
    const std::string from = unique("from"), to = unique("to"), by = unique("by"),
                      steps = unique("steps"), k = unique("k"), first = unique("first");
    line("{");
    ++indent_;
    line("const " + T + " " + from + " = " + expr(s.from.get()) + ";");
    line("const " + T + " " + to + " = " + expr(s.to.get()) + ";");
    line("const " + T + " " + by + " = " + (s.by ? expr(s.by.get()) : T + "{1}") + ";");
    line("uint64_t " + steps + " = 0;");
    // The loop counts on its own copy k: forcing the control variable cannot make it endless,
    // and a loop up to the type's maximum ends.
    line("if (iec_for_steps(" + from + ", " + to + ", " + by + ", " + steps + ")) {");
    ++indent_;
    line(T + " " + k + " = " + from + ";");
    line("for (bool " + first + " = true;; " + first + " = false) {");
    ++indent_;
    line("if (!" + first + ") {");
    line("    if (" + steps + " == 0) break;");
    line("    --" + steps + ";");
    line("    " + k + " = iec_add(" + k + ", " + by + ");");
    line("}");
    const Path c = path(s.control.get());
    line("iec_assign(" + c.cxx + ", [&] { return " + k + "; });");
    stmts(s.body);
    --indent_;
    line("}");
    --indent_;
    line("}");
    --indent_;
    line("}");
}

// ---- Paths
// ---------------------------------------------------------------------------------------

std::string Emitter::root_path(const sema::Symbol* s) {
    if (s->section == VarSection::external && s->global) s = s->global;
    if (s->key == "__CURRENT_TIME") return "";
    if (s->owner == sema::Symbol::Owner::resource && s->owner_resource)
        return cxx_name(s->owner_resource->name) + "__" + s->name;
    if (s->owner == sema::Symbol::Owner::configuration && s->owner_configuration)
        return cxx_name(s->owner_configuration->name) + "__" + s->name;
    if (s->section == VarSection::global) {
        // A global the checker did not attach: resources first.
        if (s->owner_resource) return cxx_name(s->owner_resource->name) + "__" + s->name;
        if (s->owner_configuration) return cxx_name(s->owner_configuration->name) + "__" + s->name;
    }
    if (pou_ && pou_->kind == PouDecl::Kind::function) {
        if (s->is_result || s == pou_->result) return "result__";
        return cxx_name(s->name);
    }
    if (s->section == VarSection::in_out)
        return "(*data__->" + layouts_.member_path(*pou_, s) + ")";
    return "data__->" + layouts_.member_path(*pou_, s);
}

Path Emitter::path(const Expr* e) {
    Path p;
    switch (e->kind) {
        case Expr::Kind::name:
            p.cxx = e->symbol ? root_path(e->symbol) : cxx_name(e->name.text);
            return p;
        case Expr::Kind::member: {
            p = path(e->base.get());
            const Type* bt = R(e->base->type);
            if (bt && bt->kind == Type::Kind::structure) {
                const sema::StructMember* m = bt->member(e->name.key);
                p.cxx += "." + cxx_name(m ? m->name : e->name.text);
            } else if (e->symbol && bt && is_block(bt) && bt->pou) {
                if (e->symbol->section == VarSection::in_out)
                    p.cxx = "(*" + p.cxx + "." + layouts_.member_path(*bt->pou, e->symbol) + ")";
                else
                    p.cxx += "." + layouts_.member_path(*bt->pou, e->symbol);
            } else if (e->symbol) {
                p.cxx += "." + cxx_name(e->symbol->name);
            } else {
                p.cxx += "." + cxx_name(e->name.text);
            }
            return p;
        }
        case Expr::Kind::bit:
            p = path(e->base.get());
            p.bit = static_cast<int>(e->bit);
            p.word = cxx_of(e->base->type);
            return p;
        case Expr::Kind::index: {
            p = path(e->base.get());
            const Type* at = R(e->base->type);
            const std::string site = fault_site(e->loc, "array index out of bounds");
            for (std::size_t i = 0; i < e->indices.size(); ++i) {
                const auto& d = at->dims[std::min(i, at->dims.size() - 1)];
                const std::string v = unique("i");
                p.bindings.push_back("const auto " + v + " = " + expr(e->indices[i].get()) + ";");
                p.checks.push_back("iec_index_ok(" + v + ", " + std::to_string(d.low) + ", " +
                                   std::to_string(d.high) + ", " + site + ")");
                if (d.low == 0)
                    p.cxx += "[" + v + "]";
                else
                    p.cxx += "[static_cast<int64_t>(" + v + ") - (" + std::to_string(d.low) + ")]";
            }
            return p;
        }
        default:
            p.cxx = expr(e);
            return p;
    }
}

std::string Emitter::read_path(const Expr* e) {
    if (e->kind == Expr::Kind::name && e->symbol && e->symbol->key == "__CURRENT_TIME")
        return "plc_current_time()";
    const Path p = path(e);
    const Type* t = e->type;
    if (e->converted_from) t = e->converted_from;
    const std::string get = p.bit < 0 ? "iec_get(" + p.cxx + ")" : bit_read(p);
    if (p.bindings.empty()) return get;
    std::string out = "[&]() -> " + std::string(cxx_of(t)) + " { ";
    for (std::size_t i = 0; i < p.bindings.size(); ++i)
        out += p.bindings[i] + " if (!(" + p.checks[i] + ")) return " + default_value(t) + "; ";
    out += "return " + get + "; }()";
    return out;
}

// ---- Expressions -------------------------------------------------------------------------------

std::string Emitter::expr(const Expr* e) {
    if (!e) return "0";
    if (e->constant && e->folded && is_cell(e->type) && e->kind != Expr::Kind::call)
        return const_value(*e->folded, e->type);
    std::string v = raw_expr(e);
    if (e->converted_from) v = convert(v, e->converted_from, e->type);
    return v;
}

std::string Emitter::raw_expr(const Expr* e) {
    const Type* t = e->converted_from ? e->converted_from : e->type;
    switch (e->kind) {
        case Expr::Kind::literal:
            return const_value(e->literal, t);
        case Expr::Kind::typed_enum:
            if (e->symbol) return "IEC_INT(" + std::to_string(e->symbol->enum_value) + ")";
            return "IEC_INT{0}";
        case Expr::Kind::name:
            if (e->symbol && e->symbol->kind == sema::Symbol::Kind::enum_value)
                return "IEC_INT(" + std::to_string(e->symbol->enum_value) + ")";
            if (e->symbol && e->symbol->kind == sema::Symbol::Kind::variable &&
                e->symbol->constant && e->symbol->init_value && is_cell(t))
                return const_value(*e->symbol->init_value, t);
            return read_path(e);
        case Expr::Kind::bit:
            // A bit of a value that is no variable, as (W OR M).3 or SHL(W, 1).4.
            if (e->base->kind != Expr::Kind::name && e->base->kind != Expr::Kind::member &&
                e->base->kind != Expr::Kind::index)
                return "IEC_BOOL((static_cast<uint64_t>(" + expr(e->base.get()) + ") >> " +
                       std::to_string(e->bit) + ") & 1u)";
            return read_path(e);
        case Expr::Kind::member:
        case Expr::Kind::index:
            if (e->kind == Expr::Kind::member && e->symbol &&
                e->symbol->kind == sema::Symbol::Kind::enum_value)
                return "IEC_INT(" + std::to_string(e->symbol->enum_value) + ")";
            return read_path(e);
        case Expr::Kind::unary:
            return unary(e);
        case Expr::Kind::binary:
            return binary(e);
        case Expr::Kind::call:
            return call_expr(e);
    }
    return "0";
}

std::string Emitter::convert(const std::string& v, const Type* from, const Type* to) {
    const Elementary f = elem(from), t = elem(to);
    const std::string T = info(t).cxx;
    if (f == t) {
        if (t == Elementary::STRING && string_max(to) < string_max(from))
            return "iec_str_fit(" + v + ", " + std::to_string(string_max(to)) + ")";
        return v;
    }
    if (t == Elementary::BOOL) {
        if (is_timeish(f)) return "iec_to_bool(iec_time_ns(" + v + "))";
        if (f == Elementary::STRING) return "iec_to_bool(iec_string_to_signed(" + v + "))";
        return "iec_to_bool(" + v + ")";
    }
    if (f == Elementary::BOOL) {
        if (t == Elementary::STRING) return "iec_bool_to_string(" + v + ")";
        if (is_timeish(t)) return "iec_int_to_time(iec_to_bool(" + v + "))";
        return "static_cast<" + T + ">(iec_to_bool(" + v + "))";
    }
    if (t == Elementary::STRING) {
        if (is_signed_int(f)) return "iec_signed_to_string(" + v + ")";
        if (is_unsigned_int(f) || is_bits(f)) return "iec_unsigned_to_string(" + v + ")";
        if (f == Elementary::REAL) return "iec_real_to_string(" + v + ", 7)";
        if (f == Elementary::LREAL) return "iec_real_to_string(" + v + ", 15)";
        return "iec_time_to_string(" + v + ")";
    }
    if (f == Elementary::STRING) {
        if (is_signed_int(t)) return "iec_int_to_int<" + T + ">(iec_string_to_signed(" + v + "))";
        if (is_int_like(t)) return "iec_int_to_int<" + T + ">(iec_string_to_unsigned(" + v + "))";
        if (t == Elementary::REAL) return "iec_lreal_to_real(iec_string_to_real(" + v + "))";
        if (t == Elementary::LREAL) return "iec_string_to_real(" + v + ")";
        return "iec_int_to_time(iec_string_to_signed(" + v + "))";
    }
    if (is_timeish(f) && is_timeish(t)) {
        if (f == Elementary::DT && t == Elementary::DATE) return "iec_dt_to_date(" + v + ")";
        if (f == Elementary::DT && t == Elementary::TOD) return "iec_dt_to_tod(" + v + ")";
        return v;
    }
    if (is_timeish(f)) {
        if (is_real(t)) return "iec_time_to_real<" + T + ">(" + v + ")";
        return "iec_time_to_int<" + T + ">(" + v + ")";
    }
    if (is_timeish(t)) {
        if (is_real(f)) return "iec_real_to_time(" + v + ")";
        return "iec_int_to_time(" + v + ")";
    }
    if (is_int_like(f) && is_int_like(t)) return "iec_int_to_int<" + T + ">(" + v + ")";
    if (is_int_like(f) && is_real(t)) return "iec_int_to_real<" + T + ">(" + v + ")";
    if (is_real(f) && is_int_like(t)) return "iec_real_to_int<" + T + ">(" + v + ")";
    if (f == Elementary::LREAL && t == Elementary::REAL) return "iec_lreal_to_real(" + v + ")";
    if (f == Elementary::REAL && t == Elementary::LREAL) return "static_cast<IEC_LREAL>(" + v + ")";
    return "static_cast<" + T + ">(" + v + ")";
}

std::string Emitter::unary(const Expr* e) {
    const std::string a = expr(e->lhs.get());
    const Elementary t = elem(e->lhs->type);
    switch (e->unary_op) {
        case UnaryOp::plus:
            return a;
        case UnaryOp::negate:
            if (is_real(t)) return "(-" + a + ")";
            if (is_timeish(t)) return "iec_time_minus(IEC_TIME{0, 0}, " + a + ")";
            return "iec_neg<" + std::string(info(t).cxx) + ">(" + a + ")";
        case UnaryOp::not_:
            if (t == Elementary::BOOL) return "iec_not_bool(" + a + ")";
            return "iec_not_bits<" + std::string(info(t).cxx) + ">(" + a + ")";
    }
    return a;
}

std::string Emitter::compare(BinaryOp op, const std::string& a, const std::string& b,
                             const Type* t) {
    const Elementary e = elem(t);
    if (is_timeish(e)) {
        switch (op) {
            case BinaryOp::eq:
                return "IEC_BOOL(iec_time_eq(" + a + ", " + b + "))";
            case BinaryOp::ne:
                return "IEC_BOOL(!iec_time_eq(" + a + ", " + b + "))";
            case BinaryOp::lt:
                return "IEC_BOOL(iec_time_lt(" + a + ", " + b + "))";
            case BinaryOp::gt:
                return "IEC_BOOL(iec_time_lt(" + b + ", " + a + "))";
            case BinaryOp::le:
                return "IEC_BOOL(iec_time_le2(" + a + ", " + b + "))";
            case BinaryOp::ge:
                return "IEC_BOOL(iec_time_le2(" + b + ", " + a + "))";
            default:
                break;
        }
    }
    const char* sym = "==";
    switch (op) {
        case BinaryOp::eq:
            sym = "==";
            break;
        case BinaryOp::ne:
            sym = "!=";
            break;
        case BinaryOp::lt:
            sym = "<";
            break;
        case BinaryOp::gt:
            sym = ">";
            break;
        case BinaryOp::le:
            sym = "<=";
            break;
        case BinaryOp::ge:
            sym = ">=";
            break;
        default:
            break;
    }
    if (e == Elementary::STRING) return "IEC_BOOL(iec_str_cmp(" + a + ", " + b + ") " + sym + " 0)";
    if (e == Elementary::BOOL)
        return "IEC_BOOL(iec_to_bool(" + a + ") " + sym + " iec_to_bool(" + b + "))";
    return "IEC_BOOL(" + a + " " + sym + " " + b + ")";
}

std::string Emitter::binary(const Expr* e) {
    const std::string a = expr(e->lhs.get());
    const std::string b = expr(e->rhs.get());
    const Type* lt = e->lhs->type;
    const Type* rt = e->rhs->type;
    const Elementary le = elem(lt), re = elem(rt);
    const Elementary res = elem(e->converted_from ? e->converted_from : e->type);
    const std::string T = info(res).cxx;
    switch (e->binary_op) {
        case BinaryOp::or_:
            if (le == Elementary::BOOL)
                return "IEC_BOOL(iec_to_bool(" + a + ") || iec_to_bool(" + b + "))";
            return "static_cast<" + T + ">(" + a + " | " + b + ")";
        case BinaryOp::and_:
            if (le == Elementary::BOOL)
                return "IEC_BOOL(iec_to_bool(" + a + ") && iec_to_bool(" + b + "))";
            return "static_cast<" + T + ">(" + a + " & " + b + ")";
        case BinaryOp::xor_:
            if (le == Elementary::BOOL)
                return "IEC_BOOL(iec_to_bool(" + a + ") != iec_to_bool(" + b + "))";
            return "static_cast<" + T + ">(" + a + " ^ " + b + ")";
        case BinaryOp::eq:
        case BinaryOp::ne:
        case BinaryOp::lt:
        case BinaryOp::gt:
        case BinaryOp::le:
        case BinaryOp::ge:
            return compare(e->binary_op, a, b, lt);
        case BinaryOp::add:
            if (is_timeish(le) || is_timeish(re)) return "iec_time_plus(" + a + ", " + b + ")";
            if (is_real(res)) return "static_cast<" + T + ">(" + a + " + " + b + ")";
            return "iec_add<" + T + ">(" + a + ", " + b + ")";
        case BinaryOp::sub:
            if (is_timeish(le) || is_timeish(re)) return "iec_time_minus(" + a + ", " + b + ")";
            if (is_real(res)) return "static_cast<" + T + ">(" + a + " - " + b + ")";
            return "iec_sub<" + T + ">(" + a + ", " + b + ")";
        case BinaryOp::mul:
            if (is_timeish(le) || is_timeish(re)) {
                const bool tl = is_timeish(le);
                const std::string t = tl ? a : b, n = tl ? b : a;
                const Elementary ne = tl ? re : le;
                if (is_real(ne))
                    return "iec_time_mul_real(" + t + ", static_cast<double>(" + n + "))";
                return "iec_time_mul_int(" + t + ", " + n + ")";
            }
            if (is_real(res)) return "static_cast<" + T + ">(" + a + " * " + b + ")";
            return "iec_mul<" + T + ">(" + a + ", " + b + ")";
        case BinaryOp::div:
            if (is_timeish(le)) {
                const std::string site = fault_site(e->loc, "division by zero");
                if (is_real(re))
                    return "iec_time_div_real(" + a + ", static_cast<double>(" + b + "), " + site +
                           ")";
                return "iec_time_div_int(" + a + ", " + b + ", " + site + ")";
            }
            if (is_real(res)) return "static_cast<" + T + ">(" + a + " / " + b + ")";
            return "iec_div<" + T + ">(" + a + ", " + b + ", " +
                   fault_site(e->loc, "division by zero") + ")";
        case BinaryOp::mod:
            if (is_real(res)) return "static_cast<" + T + ">(std::fmod(" + a + ", " + b + "))";
            return "iec_mod<" + T + ">(" + a + ", " + b + ", " +
                   fault_site(e->loc, "division by zero") + ")";
        case BinaryOp::power:
            if (is_real(res)) return "iec_expt_real<" + T + ">(" + a + ", " + b + ")";
            return "iec_expt_int<" + T + ">(" + a + ", " + b + ")";
    }
    return "0";
}

std::string Emitter::call_expr(const Expr* e) {
    const sema::CallInfo* ci = e->resolved_call;
    if (!ci) return "0";
    if (ci->kind == sema::CallInfo::Kind::std_function) return std_call(e, *ci);
    return user_function_call(e, *ci);
}

std::string Emitter::user_function_call(const Expr* e, const sema::CallInfo& ci) {
    const sema::Pou& f = *ci.pou;
    (void)e;
    auto find_arg = [&](const sema::Symbol* param) -> const sema::BoundArg* {
        for (const auto& a : ci.args)
            if (a.param == param) return &a;
        return nullptr;
    };
    std::string args;
    auto sep = [&] {
        if (!args.empty()) args += ", ";
    };
    std::string pre, post;
    const sema::BoundArg* en = nullptr;
    const sema::BoundArg* eno = nullptr;
    for (const auto& a : ci.args) {
        if (a.en) en = &a;
        if (a.eno) eno = &a;
    }
    for (const sema::Symbol* p : f.inputs) {
        sep();
        const sema::BoundArg* a = find_arg(p);
        if (a && a->value) {
            if (is_cell(p->type))
                args += store_value(expr(a->value), p->type);
            else
                args += path(a->value).cxx;
        } else if (p->init_value && is_cell(p->type)) {
            args += const_value(*p->init_value, p->type);
        } else if (is_cell(p->type)) {
            args += default_value(p->type);
        } else {
            args += "{}";
        }
    }
    int tmp = 0;
    for (const sema::Symbol* p : f.in_outs) {
        sep();
        const sema::BoundArg* a = find_arg(p);
        if (a && a->value) {
            args += path(a->value).cxx;
        } else {
            const std::string v = unique("io");
            pre += member_decl(v, p->type) + "{}; ";
            args += v;
        }
    }
    for (const sema::Symbol* p : f.outputs) {
        sep();
        const std::string v = unique("out");
        pre += member_decl(v, p->type) + "{}; ";
        args += v;
        const sema::BoundArg* a = find_arg(p);
        if (a && a->value && is_cell(p->type)) {
            const Path t = path(a->value);
            std::string val = "iec_get(" + v + ")";
            if (a->negated) val = "iec_not_bool(" + val + ")";
            std::string assign = store(t, convert(val, p->type, a->value->type));
            for (std::size_t i = t.bindings.size(); i-- > 0;)
                assign = t.bindings[i] + " if (" + t.checks[i] + ") { " + assign + " }";
            post += "{ " + assign + " } ";
        }
        ++tmp;
    }
    const bool aggregate = f.return_type && !is_cell(f.return_type);
    // An array result is held in a struct of its own, since a C++ function cannot return an
    // array; the caller reads the array member of the temporary.
    const bool array_result = aggregate && R(f.return_type)->kind == Type::Kind::array;
    if (aggregate) {
        sep();
        args += array_result ? "r__.v" : "r__";
    }
    const std::string call = cxx_name(f.name) + "(" + args + ")";
    const bool has_result = f.return_type && is_cell(f.return_type);
    if (aggregate) {
        // The result object lives in the lambda and is returned by value.
        std::string out = "[&]() { " +
                          (array_result ? "struct { " + member_decl("v", f.return_type) + "; } r__"
                                        : member_decl("r__", f.return_type)) +
                          "{}; " + pre;
        if (en) out += "if (iec_to_bool(" + expr(en->value) + ")) ";
        return out + call + "; " + post + "return r__; }()" + (array_result ? ".v" : "");
    }
    const std::string RT = has_result ? cxx_of(f.return_type) : "IEC_BOOL";
    if (en || eno) {
        std::string inner = "[&]() -> " + RT + " { " + pre;
        if (has_result)
            inner += "const " + RT + " r__ = " + call + "; " + post + "return r__; }()";
        else
            inner += call + "; " + post + "return IEC_BOOL{0}; }()";
        return en_eno(inner, RT, has_result ? default_value(f.return_type) : "IEC_BOOL{0}", en,
                      eno);
    }
    if (pre.empty() && post.empty()) return has_result ? call : "(" + call + ", 0)";
    std::string out = "[&]() -> " + RT + " { ";
    out += pre;
    if (has_result)
        out += "const " + RT + " r__ = " + call + "; " + post + "return r__; }()";
    else
        out += call + "; " + post + "return IEC_BOOL{0}; }()";
    return out;
}

std::string Emitter::std_call(const Expr* e, const sema::CallInfo& ci) {
    using Op = sema::StdFunction::Op;
    const sema::StdFunction& f = *ci.std;
    std::vector<const sema::BoundArg*> ops;
    const sema::BoundArg* en = nullptr;
    const sema::BoundArg* eno = nullptr;
    for (const auto& a : ci.args) {
        if (a.en) {
            en = &a;
            continue;
        }
        if (a.eno) eno = &a;
        if (a.eno || a.output) continue;
        ops.push_back(&a);
    }
    std::sort(ops.begin(), ops.end(), [](const sema::BoundArg* x, const sema::BoundArg* y) {
        return x->std_index < y->std_index;
    });
    std::vector<std::string> v;
    for (const auto* a : ops) v.push_back(expr(a->value));
    auto arg = [&](std::size_t i) { return i < v.size() ? v[i] : std::string("0"); };
    auto type_of = [&](std::size_t i) -> const Type* {
        return i < ops.size() && ops[i]->value ? ops[i]->value->type : ci.operand;
    };
    const Type* T = ci.operand ? ci.operand : (ops.empty() ? e->type : type_of(0));
    const Type* RT = e->converted_from ? e->converted_from : e->type;
    const Elementary te = elem(T);
    const std::string C = info(te).cxx;
    const std::string RC = cxx_of(RT);
    auto fold = [&](const std::function<std::string(const std::string&, const std::string&)>& f2) {
        std::string acc = arg(0);
        for (std::size_t i = 1; i < v.size(); ++i) acc = f2(acc, v[i]);
        return acc;
    };
    auto chain_compare = [&](BinaryOp op) {
        if (v.size() <= 2) return compare(op, arg(0), arg(1), T);
        // Chained: every neighbouring pair, each operand evaluated once.
        std::vector<std::string> names;
        for (std::size_t i = 0; i < v.size(); ++i) names.push_back(unique("o"));
        std::string out = "[&]() -> IEC_BOOL { ";
        for (std::size_t i = 0; i < v.size(); ++i)
            out += "const " + C + " " + names[i] + " = " + v[i] + "; ";
        out += "return IEC_BOOL(";
        for (std::size_t i = 0; i + 1 < v.size(); ++i) {
            if (i) out += " && ";
            out += compare(op, names[i], names[i + 1], T);
        }
        return out + "); }()";
    };
    std::string r;
    switch (f.op) {
        case Op::convert:
            r = convert(arg(0), type_of(0), RT);
            break;
        case Op::trunc:
            r = "iec_trunc<" + RC + ">(" + arg(0) + ")";
            break;
        case Op::add:
        case Op::mul:
        case Op::sub:
        case Op::div:
        case Op::mod:
        case Op::expt: {
            // As the operators: build the same text the binary operators would.
            auto bin = [&](const char* name, const std::string& a,
                           const std::string& b) -> std::string {
                const std::string n = name;
                if (is_timeish(te)) {
                    if (n == "add") return "iec_time_plus(" + a + ", " + b + ")";
                    if (n == "sub") return "iec_time_minus(" + a + ", " + b + ")";
                }
                if (is_real(te)) {
                    if (n == "add") return "static_cast<" + C + ">(" + a + " + " + b + ")";
                    if (n == "sub") return "static_cast<" + C + ">(" + a + " - " + b + ")";
                    if (n == "mul") return "static_cast<" + C + ">(" + a + " * " + b + ")";
                    if (n == "div") return "static_cast<" + C + ">(" + a + " / " + b + ")";
                    if (n == "mod")
                        return "static_cast<" + C + ">(std::fmod(" + a + ", " + b + "))";
                    return "iec_expt_real<" + C + ">(" + a + ", " + b + ")";
                }
                if (n == "div" || n == "mod")
                    return "iec_" + n + "<" + C + ">(" + a + ", " + b + ", " +
                           fault_site(e->loc, "division by zero") + ")";
                if (n == "expt") {
                    if (is_real(elem(RT))) return "iec_expt_real<" + RC + ">(" + a + ", " + b + ")";
                    return "iec_expt_int<" + C + ">(" + a + ", " + b + ")";
                }
                return "iec_" + n + "<" + C + ">(" + a + ", " + b + ")";
            };
            const char* n = f.op == Op::add   ? "add"
                            : f.op == Op::mul ? "mul"
                            : f.op == Op::sub ? "sub"
                            : f.op == Op::div ? "div"
                            : f.op == Op::mod ? "mod"
                                              : "expt";
            if (f.op == Op::expt && is_real(elem(RT)))
                r = "iec_expt_real<" + RC + ">(" + arg(0) + ", " + arg(1) + ")";
            else
                r = fold([&](const std::string& a, const std::string& b) { return bin(n, a, b); });
            break;
        }
        case Op::move:
            r = arg(0);
            break;
        case Op::abs:
            r = is_real(te) ? "static_cast<" + C + ">(std::fabs(" + arg(0) + "))"
                            : "iec_abs<" + C + ">(" + arg(0) + ")";
            break;
        case Op::sqrt:
            r = "static_cast<" + RC + ">(std::sqrt(" + arg(0) + "))";
            break;
        case Op::ln:
            r = "static_cast<" + RC + ">(std::log(" + arg(0) + "))";
            break;
        case Op::log:
            r = "static_cast<" + RC + ">(std::log10(" + arg(0) + "))";
            break;
        case Op::exp:
            r = "static_cast<" + RC + ">(std::exp(" + arg(0) + "))";
            break;
        case Op::sin:
            r = "static_cast<" + RC + ">(std::sin(" + arg(0) + "))";
            break;
        case Op::cos:
            r = "static_cast<" + RC + ">(std::cos(" + arg(0) + "))";
            break;
        case Op::tan:
            r = "static_cast<" + RC + ">(std::tan(" + arg(0) + "))";
            break;
        case Op::asin:
            r = "static_cast<" + RC + ">(std::asin(" + arg(0) + "))";
            break;
        case Op::acos:
            r = "static_cast<" + RC + ">(std::acos(" + arg(0) + "))";
            break;
        case Op::atan:
            r = "static_cast<" + RC + ">(std::atan(" + arg(0) + "))";
            break;
        case Op::shl:
            r = "iec_shl<" + C + ">(" + arg(0) + ", " + arg(1) + ")";
            break;
        case Op::shr:
            r = "iec_shr<" + C + ">(" + arg(0) + ", " + arg(1) + ")";
            break;
        case Op::rol:
            r = "iec_rol<" + C + ">(" + arg(0) + ", " + arg(1) + ")";
            break;
        case Op::ror:
            r = "iec_ror<" + C + ">(" + arg(0) + ", " + arg(1) + ")";
            break;
        case Op::and_:
        case Op::or_:
        case Op::xor_: {
            const bool b = te == Elementary::BOOL;
            const char* op = f.op == Op::and_  ? (b ? "&&" : "&")
                             : f.op == Op::or_ ? (b ? "||" : "|")
                                               : (b ? "!=" : "^");
            r = fold([&](const std::string& x, const std::string& y) {
                if (b) return "IEC_BOOL(iec_to_bool(" + x + ") " + op + " iec_to_bool(" + y + "))";
                return "static_cast<" + C + ">(" + x + " " + op + " " + y + ")";
            });
            break;
        }
        case Op::not_:
            r = te == Elementary::BOOL ? "iec_not_bool(" + arg(0) + ")"
                                       : "iec_not_bits<" + C + ">(" + arg(0) + ")";
            break;
        case Op::sel:
            r = "(iec_to_bool(" + arg(0) + ") ? " + arg(2) + " : " + arg(1) + ")";
            break;
        case Op::max:
        case Op::min: {
            const bool mx = f.op == Op::max;
            r = fold([&](const std::string& x, const std::string& y) {
                // Names of their own, so that nested calls never shadow them.
                const std::string an = unique("a"), bn = unique("b");
                return "[&]() -> " + C + " { const " + C + " " + an + " = " + x + "; const " + C +
                       " " + bn + " = " + y + "; return " +
                       compare(mx ? BinaryOp::lt : BinaryOp::gt, an, bn, T) + " ? " + bn + " : " +
                       an + "; }()";
            });
            break;
        }
        case Op::limit: {
            const std::string mn = unique("mn"), in = unique("in"), mx = unique("mx");
            r = "[&]() -> " + C + " { const " + C + " " + mn + " = " + arg(0) + "; const " + C +
                " " + in + " = " + arg(1) + "; const " + C + " " + mx + " = " + arg(2) +
                "; return " + compare(BinaryOp::lt, in, mn, T) + " ? " + mn + " : (" +
                compare(BinaryOp::gt, in, mx, T) + " ? " + mx + " : " + in + "); }()";
        } break;
        case Op::mux: {
            r = "[&]() -> " + RC + " { switch (static_cast<int64_t>(" + arg(0) + ")) { ";
            for (std::size_t i = 1; i < v.size(); ++i)
                r += "case " + std::to_string(i - 1) + ": return " + v[i] + "; ";
            r += "default: return " + (v.size() > 1 ? v[1] : default_value(RT)) + "; } }()";
            break;
        }
        case Op::gt:
            r = chain_compare(BinaryOp::gt);
            break;
        case Op::ge:
            r = chain_compare(BinaryOp::ge);
            break;
        case Op::eq:
            r = chain_compare(BinaryOp::eq);
            break;
        case Op::le:
            r = chain_compare(BinaryOp::le);
            break;
        case Op::lt:
            r = chain_compare(BinaryOp::lt);
            break;
        case Op::ne:
            r = compare(BinaryOp::ne, arg(0), arg(1), T);
            break;
        case Op::len:
            r = convert("iec_str_LEN(" + arg(0) + ")", prog_.types->elementary(Elementary::INT),
                        RT);
            break;
        case Op::left:
            r = "iec_str_LEFT(" + arg(0) + ", " + arg(1) + ")";
            break;
        case Op::right:
            r = "iec_str_RIGHT(" + arg(0) + ", " + arg(1) + ")";
            break;
        case Op::mid:
            r = "iec_str_MID(" + arg(0) + ", " + arg(1) + ", " + arg(2) + ")";
            break;
        case Op::concat:
            r = fold([](const std::string& x, const std::string& y) {
                return "iec_str_concat(" + x + ", " + y + ")";
            });
            break;
        case Op::insert:
            r = "iec_str_INSERT(" + arg(0) + ", " + arg(1) + ", " + arg(2) + ")";
            break;
        case Op::delete_:
            r = "iec_str_DELETE(" + arg(0) + ", " + arg(1) + ", " + arg(2) + ")";
            break;
        case Op::replace:
            r = "iec_str_REPLACE(" + arg(0) + ", " + arg(1) + ", " + arg(2) + ", " + arg(3) + ")";
            break;
        case Op::find:
            r = convert("iec_str_FIND(" + arg(0) + ", " + arg(1) + ")",
                        prog_.types->elementary(Elementary::INT), RT);
            break;
        case Op::add_time:
        case Op::add_tod_time:
        case Op::add_dt_time:
        case Op::concat_date_tod:
            r = "iec_time_plus(" + arg(0) + ", " + arg(1) + ")";
            break;
        case Op::sub_time:
        case Op::sub_date_date:
        case Op::sub_tod_time:
        case Op::sub_tod_tod:
        case Op::sub_dt_time:
        case Op::sub_dt_dt:
            r = "iec_time_minus(" + arg(0) + ", " + arg(1) + ")";
            break;
        case Op::mul_time:
            if (is_real(elem(type_of(1))))
                r = "iec_time_mul_real(" + arg(0) + ", static_cast<double>(" + arg(1) + "))";
            else
                r = "iec_time_mul_int(" + arg(0) + ", " + arg(1) + ")";
            break;
        case Op::div_time: {
            const std::string site = fault_site(e->loc, "division by zero");
            if (is_real(elem(type_of(1))))
                r = "iec_time_div_real(" + arg(0) + ", static_cast<double>(" + arg(1) + "), " +
                    site + ")";
            else
                r = "iec_time_div_int(" + arg(0) + ", " + arg(1) + ", " + site + ")";
            break;
        }
        case Op::dt_to_tod:
            r = "iec_dt_to_tod(" + arg(0) + ")";
            break;
        case Op::dt_to_date:
            r = "iec_dt_to_date(" + arg(0) + ")";
            break;
    }
    if (en || eno) r = en_eno(r, RC, default_value(RT), en, eno);
    return r;
}

std::string Emitter::en_eno(const std::string& call, const std::string& type,
                            const std::string& none, const sema::BoundArg* en,
                            const sema::BoundArg* eno) {
    const std::string flag = unique("en");
    std::string out = "[&]() -> " + type + " { const IEC_BOOL " + flag + " = " +
                      (en ? "iec_to_bool(" + expr(en->value) + ")" : std::string("IEC_BOOL{1}")) +
                      "; ";
    if (eno && eno->value) {
        // ENO => target: an assignment like any other, inside the target's index checks.
        const Path t = path(eno->value);
        std::string assign = store(t, flag);
        for (std::size_t i = t.bindings.size(); i-- > 0;)
            assign = t.bindings[i] + " if (" + t.checks[i] + ") { " + assign + " }";
        out += "{ " + assign + " } ";
    }
    return out + "if (!" + flag + ") return " + none + "; return " + call + "; }()";
}

// ---- Configuration and the variable table -----------------------------------------------------

void Emitter::table_entry(const std::string& path, const std::string& cxx, const Type* t,
                          const sema::Symbol* sym, const std::string& instance, uint64_t offset,
                          bool retained) {
    const Type* r = R(t);
    const Elementary e = elem(r);
    const uint32_t code = static_cast<uint32_t>(e);
    const uint32_t size = info(e).size;
    table_ += "    {&" + cxx + ", " + info(e).iec + "_ENUM},\n";
    nlohmann::ordered_json v;
    v["index"] = entries_;
    v["path"] = path;
    v["type"] = info(e).iec;
    v["type_code"] = code;
    v["size"] = size;
    v["offset"] = offset;
    v["instance"] = instance;
    v["retain"] = retained;
    if (sym && sym->at) v["location"] = sym->at->text;
    std::string declared = t->name.empty() ? r->name : t->name;
    if (!declared.empty() && declared != info(e).iec) v["declared_type"] = declared;
    if (r->kind == Type::Kind::enumeration) {
        auto list = nlohmann::ordered_json::array();
        for (const auto& ev : r->enumerators)
            list.push_back({{"name", ev.name}, {"value", ev.value}});
        v["enum_values"] = list;
    }
    if (r->kind == Type::Kind::subrange) v["range"] = {r->min, r->max};
    if (e == Elementary::STRING && string_max(r) < 126) v["max_length"] = string_max(r);
    vars_.push_back(std::move(v));
    if (retained) retained_ += path + " " + declared + " " + std::to_string(size) + "\n";
    ++entries_;
    value_bytes_ += size;
}

void Emitter::walk_cells(const std::string& path, const std::string& cxx, const Type* t,
                         const sema::Symbol* sym, const std::string& instance, uint64_t offset,
                         bool retained) {
    const Type* r = R(t);
    if (is_cell(r)) {
        table_entry(path, cxx, t, sym, instance, offset, retained);
        // The layout this table assumes, checked against the C++ compiler's.
        if (!instance_type_.empty() && cxx.size() > instance.size() + 1)
            asserts_ += "static_assert(__builtin_offsetof(" + instance_type_ + ", " +
                        cxx.substr(instance.size() + 1) + ") == " + std::to_string(offset) + ");\n";
        return;
    }
    if (r->kind == Type::Kind::array) {
        const Layout el = layouts_.of(r->element);
        uint64_t count = 1;
        for (const auto& d : r->dims) count *= static_cast<uint64_t>(d.count());
        for (uint64_t k = 0; k < count; ++k) {
            std::string idx, cidx;
            uint64_t rest = k;
            std::vector<int64_t> parts(r->dims.size());
            for (std::size_t d = r->dims.size(); d-- > 0;) {
                const uint64_t n = static_cast<uint64_t>(r->dims[d].count());
                parts[d] = static_cast<int64_t>(rest % n);
                rest /= n;
            }
            for (std::size_t d = 0; d < parts.size(); ++d) {
                idx += (d ? "," : "") + std::to_string(parts[d] + r->dims[d].low);
                cidx += "[" + std::to_string(parts[d]) + "]";
            }
            walk_cells(path + "[" + idx + "]", cxx + cidx, r->element, sym, instance,
                       offset + k * el.size, retained);
        }
        return;
    }
    if (r->kind == Type::Kind::structure) {
        for (std::size_t i = 0; i < r->members.size(); ++i) {
            const auto& m = r->members[i];
            walk_cells(path + "." + m.name, cxx + "." + cxx_name(m.name), m.type, sym, instance,
                       offset + layouts_.member_offset(r, i), retained);
        }
        return;
    }
    if (is_block(r) && r->pou) {
        const auto members = instance_members(*r->pou);
        for (std::size_t i = 0; i < members.size(); ++i) {
            const sema::Symbol* m = members[i];
            if (m->section == VarSection::in_out) continue;
            walk_cells(path + "." + m->name, cxx + "." + layouts_.member_path(*r->pou, m), m->type,
                       m, instance, offset + layouts_.member_offset(r, i), retained || m->retain);
        }
    }
}

std::size_t Emitter::count_statements(const Stmt& s) {
    std::size_t n = 1;
    auto list = [&](const StmtList& l) {
        for (const StmtPtr& c : l)
            if (c) n += count_statements(*c);
    };
    for (const auto& b : s.branches) list(b.body);
    list(s.else_body);
    for (const auto& c : s.cases) list(c.body);
    list(s.body);
    return n;
}

const char* kPrelude = "// Generated by tavorin-stc from Structured Text; do not edit.\n";

void Emitter::flush_file() {
    if (body_.empty()) return;
    const std::string name = "plc_pous_" + std::to_string(files_.size()) + ".cpp";
    files_.push_back({name, std::string(kPrelude) + "#include \"plc_program.h\"\n\n" + body_});
    body_.clear();
    statements_in_file_ = 0;
}

struct TaskRun {
    const sema::Task* task;
    std::size_t order;
    std::string flag;  // the task's activation flag (exported BOOL)
    std::string wait;  // cycles left until it runs again
    uint64_t every;    // in base ticks
};

// One program instance's run in its task: its input connections assigned, its body, its
// output connections copied, each connection an assignment of its own.
std::string Emitter::program_run(const sema::ProgramInstance& pi, const std::string& instance) {
    std::string saved = std::move(body_);
    body_.clear();
    indent_ = 2;
    const sema::Pou& p = *pi.program;
    for (const auto& c : pi.connections) {
        if (c.output) continue;
        line("// " + where(c.value->loc));
        const std::string member = instance + "." + layouts_.member_path(p, c.param);
        if (is_cell(c.param->type)) {
            line("iec_assign(" + member + ", [&] { return " +
                 store_value(expr(c.value), c.param->type) + "; });");
        } else {
            const Path src = path(c.value);
            const int d = open_path(src);
            line("iec_copy(" + member + ", " + src.cxx + ");");
            close_path(d);
        }
    }
    line(cxx_name(p.name) + "_body__(&" + instance + ");");
    for (const auto& c : pi.connections) {
        if (!c.output) continue;
        line("// " + where(c.value->loc));
        const std::string member = instance + "." + layouts_.member_path(p, c.param);
        const Path t = path(c.value);
        const int d = open_path(t);
        if (is_cell(c.param->type)) {
            std::string v = "iec_get(" + member + ")";
            if (c.negated) v = "iec_not_bool(" + v + ")";
            v = convert(v, c.param->type, c.value->type);
            line(store(t, store_value(v, c.value->type)));
        } else {
            line("iec_copy(" + t.cxx + ", " + member + ");");
        }
        close_path(d);
    }
    std::string run = std::move(body_);
    body_ = std::move(saved);
    return run;
}

void Emitter::emit_configuration(std::string& out) {
    std::string decls;  // for the header
    const uint64_t tick = prog_.common_ticktime_ns ? prog_.common_ticktime_ns : 20000000;
    out += "uint64_t common_ticktime__ = " + std::to_string(tick) + "ULL;  // ns\n";
    out += "uint32_t greatest_tick_count__ = 0;\n\n";
    nlohmann::ordered_json resources = nlohmann::ordered_json::array();
    std::string config_init, config_run;
    uint32_t monitor_index = 0;  // the task monitor's index of each task, in run order
    // Task flags are named by the task unless two resources share a task name.
    std::map<std::string, int> task_names;
    for (const sema::Configuration* c : prog_.configurations)
        for (const sema::Resource* r : c->resources)
            for (const sema::Task* t : r->tasks) ++task_names[t->key];
    for (const sema::Configuration* c : prog_.configurations) {
        const std::string cname = cxx_name(c->name);
        // configuration globals
        std::string saved = std::move(body_);
        body_.clear();
        indent_ = 1;
        for (const sema::Symbol* g : c->globals) {
            const std::string gname = cname + "__" + g->name;
            decls += "TV_EXPORT " + member_decl(gname, g->type) + ";\n";
            out += member_decl(gname, g->type) + ";\n";
            emit_init_of(gname, g->type, g->init, g->init_value,
                         g->retain ? "IEC_BOOL{1}" : "IEC_BOOL{0}", 0);
            const Type* gt = R(g->type);
            instance_type_ =
                (gt->kind == Type::Kind::structure || is_block(gt)) ? type_name_cxx(gt) : "";
            walk_cells(c->implicit ? g->name : c->name + "." + g->name, gname, g->type, g, gname, 0,
                       g->retain);
        }
        config_init += body_;
        body_ = std::move(saved);
        for (const sema::Resource* r : c->resources) {
            const std::string rname = cxx_name(r->name);
            std::string rinit, rrun;
            saved = std::move(body_);
            body_.clear();
            indent_ = 1;
            for (const sema::Symbol* g : r->globals) {
                const std::string gname = rname + "__" + g->name;
                decls += "TV_EXPORT " + member_decl(gname, g->type) + ";\n";
                out += member_decl(gname, g->type) + ";\n";
                emit_init_of(gname, g->type, g->init, g->init_value,
                             g->retain ? "IEC_BOOL{1}" : "IEC_BOOL{0}", 0);
                const Type* gt = R(g->type);
                instance_type_ =
                    (gt->kind == Type::Kind::structure || is_block(gt)) ? type_name_cxx(gt) : "";
                walk_cells(r->name + "." + g->name, gname, g->type, g, gname, 0, g->retain);
            }
            rinit = body_;
            body_ = std::move(saved);
            std::vector<TaskRun> tasks;
            for (std::size_t i = 0; i < r->tasks.size(); ++i) {
                const sema::Task* t = r->tasks[i];
                TaskRun tr{t, i,
                           task_names[t->key] > 1 ? rname + "__" + t->name : cxx_name(t->name),
                           rname + "__" + t->name + "_wait__",
                           std::max<uint64_t>(1, t->interval_ns ? t->interval_ns / tick : 1)};
                tasks.push_back(tr);
            }
            std::stable_sort(tasks.begin(), tasks.end(), [](const TaskRun& a, const TaskRun& b) {
                return a.task->priority < b.task->priority;
            });
            nlohmann::ordered_json jtasks = nlohmann::ordered_json::array();
            for (const TaskRun& tr : tasks) {
                decls += "TV_EXPORT IEC_BOOL " + tr.flag + ";\n";
                out += "IEC_BOOL " + tr.flag + ";\n";
                out += "static uint64_t " + tr.wait + ";\n";
            }
            for (const sema::ProgramInstance* pi : r->programs) {
                const std::string iname = rname + "__" + pi->name;
                const std::string ptype = cxx_name(pi->program->name);
                decls += "TV_EXPORT " + ptype + " " + iname + ";\n";
                out += ptype + " " + iname + ";\n";
                instance_type_ = ptype;
                walk_cells(r->name + "." + pi->name, iname, pi->program->instance_type, nullptr,
                           iname, 0, false);
                rinit += "    " + ptype + "_init__(&" + iname + ", 0);\n";
            }
            decls += "TV_EXPORT void " + rname + "_init__(void);\n";
            decls += "TV_EXPORT void " + rname + "_run__(uint32_t tick);\n";
            out += "\n// RESOURCE " + r->name + "\nvoid " + rname + "_init__(void) {\n";
            const uint32_t first_index = monitor_index;
            for (const TaskRun& tr : tasks) {
                out += "    iec_relaxed_store(" + tr.flag + ", IEC_BOOL{0});\n";
                out += "    " + tr.wait + " = 0;\n";
                out += "    tavorin_task_declare(" + std::to_string(monitor_index++) + "u, \"" +
                       r->name + "\", \"" + tr.task->name + "\", " +
                       std::to_string(tr.every * tick) + "ULL, " +
                       std::to_string(tr.task->priority) + ");\n";
            }
            monitor_index = first_index;
            out += rinit + "}\n\n";
            out += "void " + rname + "_run__(uint32_t tick) {\n    (void)tick;\n";
            for (const TaskRun& tr : tasks) {
                // A task of k base ticks runs in the first cycle, then every k cycles.
                out += "    // TASK " + tr.task->name + ": every " + std::to_string(tr.every) +
                       " base tick(s), priority " + std::to_string(tr.task->priority) + "\n";
                out += "    if (" + tr.wait + " == 0) {\n";
                out += "        " + tr.wait + " = " + std::to_string(tr.every - 1) + ";\n";
                out += "        iec_relaxed_store(" + tr.flag + ", IEC_BOOL{1});\n";
                const std::string index = std::to_string(monitor_index++) + "u";
                out += "        tavorin_task_begin(" + index + ");\n";
                nlohmann::ordered_json progs = nlohmann::ordered_json::array();
                for (const sema::ProgramInstance* pi : r->programs) {
                    if (pi->task != tr.task) continue;
                    out += program_run(*pi, rname + "__" + pi->name);
                    progs.push_back(pi->name);
                }
                out += "        tavorin_task_end(" + index + ");\n";
                out += "    } else {\n        --" + tr.wait + ";\n";
                out += "        iec_relaxed_store(" + tr.flag + ", IEC_BOOL{0});\n    }\n";
                nlohmann::ordered_json jt;
                jt["name"] = tr.task->name;
                jt["interval_ns"] = tr.every * tick;
                jt["priority"] = tr.task->priority;
                jt["programs"] = progs;
                jtasks.push_back(jt);
            }
            out += "}\n\n";
            config_run += "    " + rname + "_run__(tick);\n";
            config_init += "    " + rname + "_init__();\n";
            nlohmann::ordered_json jr;
            jr["name"] = r->name;
            jr["tasks"] = jtasks;
            resources.push_back(jr);
        }
    }
    out += "void config_init__(void) {\n";
    out += "    iec_fault_reset(iec_fault_sites__, " + std::to_string(fault_texts_.size()) + ");\n";
    out += config_init + "}\n\n";
    out += "void config_run__(uint32_t tick) {\n" + config_run + "}\n";
    config_decls_ = decls;
    resources_json_ = resources;
}

Generated Emitter::run() {
    collect();
    // POU code
    for (const sema::Pou* p : pous_) {
        if (p->native) continue;
        emit_pou(*p);
        if (statements_in_file_ >= opts_.statements_per_file) flush_file();
    }
    flush_file();
    // configuration (also walks the instances for the table)
    std::string config;
    emit_configuration(config);

    Generated g;
    // header
    std::string h = kPrelude;
    h += "#pragma once\n\n#include <cstdint>\n#include <limits>\n\n";
    h += "#include \"cells/iec_ops.h\"\n#include \"cells/iec_types.h\"\n";
    h += "#include \"runtime/export.h\"\n#include \"runtime/plc_frame.h\"\n";
    h += "#include \"runtime/task_monitor.h\"\n";
    for (const std::string& nh : native_headers_) h += "#include \"" + nh + "\"\n";
    h += "\n// One per place that can log a fault; reset by config_init__.\n";
    h += "extern IecFaultSite iec_fault_sites__[];\n\n";
    for (const Type* t : struct_order_) emit_struct_type(t, h);
    for (const sema::Pou* p : pous_) {
        if (p->native) continue;
        if (p->kind == PouDecl::Kind::function) {
            h += "// FUNCTION " + p->name + "\n" + function_signature(*p) + ";\n\n";
        } else {
            emit_pou_struct(*p, h);
        }
    }
    h += part_decls_;
    h += "\n// The configuration's globals, task flags and program instances.\n" + config_decls_;
    g.files.push_back({"plc_program.h", h});
    for (auto& f : files_) g.files.push_back(std::move(f));

    std::string c = std::string(kPrelude) + "#include \"plc_program.h\"\n\n";
    c += "IecFaultSite iec_fault_sites__[" +
         std::to_string(std::max<std::size_t>(1, fault_texts_.size())) + "] = {\n";
    for (const std::string& t : fault_texts_)
        c += "    {0, " + cxx_string_literal(t) + ", " + std::to_string(t.size()) + "},\n";
    if (fault_texts_.empty()) c += "    {0, \"\", 0},\n";
    c += "};\n\n" + config;
    g.files.push_back({"plc_config.cpp", c});

    std::string tb = std::string(kPrelude) +
                     "#include \"plc_program.h\"\n#include \"debugger/variable_table.h\"\n\n";
    if (entries_ == 0) {
        tb += "const DebugVarDesc dbgvardsc[1] = {{nullptr, 60}};\n";
    } else {
        tb += "const DebugVarDesc dbgvardsc[] = {\n" + table_ + "};\n";
    }
    tb += "const uint32_t dbgvardsc_count = " + std::to_string(entries_) + ";\n";
    tb += "TV_DEBUG_STORAGE(" + std::to_string(entries_) + ", " + std::to_string(value_bytes_) +
          ")\n\n";
    tb += "// The offsets debug_variables.json gives, as the C++ compiler lays the cells out.\n" +
          asserts_;
    g.files.push_back({"plc_table.cpp", tb});

    // debug_variables.json
    std::string program_name;
    if (!prog_.configurations.empty()) {
        const sema::Configuration* c0 = prog_.configurations.front();
        if (c0->implicit && !c0->resources.empty() && !c0->resources.front()->programs.empty())
            program_name = c0->resources.front()->programs.front()->program->name;
        else
            program_name = c0->name;
    }
    nlohmann::ordered_json j;
    j["format"] = 2;
    j["description"] =
        "The debuggable variables of the PLC module, by the index that RegisterDebugVariable "
        "takes. A debug sample is the concatenation, in index order, of the values of the traced "
        "variables: size bytes each, little-endian, except a STRING, which takes its length byte "
        "plus that many characters. offset is the byte offset of the variable's cell in its "
        "instance.";
    j["program"] = program_name;
    j["tick_ns"] = prog_.common_ticktime_ns ? prog_.common_ticktime_ns : 20000000;
    j["resources"] = resources_json_;
    j["variables"] = vars_;
    // One variable per line, as the hand-written description had it.
    std::string js = "{\n";
    bool first = true;
    for (auto it = j.begin(); it != j.end(); ++it) {
        if (!first) js += ",\n";
        first = false;
        js += "  " + nlohmann::json(it.key()).dump() + ": ";
        if (it.key() == "variables") {
            js += "[\n";
            for (std::size_t i = 0; i < it->size(); ++i)
                js += "    " + (*it)[i].dump() + (i + 1 < it->size() ? ",\n" : "\n");
            js += "  ]";
        } else {
            js += it->dump();
        }
    }
    js += "\n}\n";
    g.debug_variables_json = js;
    g.retained_layout = retained_;
    g.plc_id = sha256_hex(retained_);
    g.program_name = program_name;
    g.variable_count = entries_;
    return g;
}

}  // namespace

Generated generate(const sema::CheckedProgram& program, const SourceManager& sources,
                   const Options& options) {
    Emitter e(program, sources, options);
    return e.run();
}

}  // namespace tavorin::stc::codegen
