// compiler/sema/types.cpp
#include "compiler/sema/types.h"

#include <limits>

namespace tavorin::stc::sema {

namespace {

// Builds and interns the compiler's types and decides how values pass between them. A constant
// table of elementary types seeds the TypeTable constructor, which must run first because later
// strings copy its STRING entry. The table then hands out pointers to heap objects it owns,
// reusing one object per string length or array shape, while named declarations get a fresh object
// for the checker to complete. The conversion and range checks strip aliases first, then work from
// pointer identity, class bits, widths and the stored bounds.
struct ElementaryInfo {
    const char* name;
    Elementary elem;
    uint32_t size;
    uint32_t classes;
    bool is_signed;
    uint32_t bits;  // integers and bit strings; 0 otherwise
};

// Row order sets the creation order seen through all(), not the lookup index, which comes from the
// elem column. A row with 0 bits gets no integer range, so TIME keeps min and max at 0.
constexpr ElementaryInfo kElementary[kElementaryCount] = {
    {"REAL", Elementary::REAL, 4, ANY_REAL, true, 0},
    {"LREAL", Elementary::LREAL, 8, ANY_REAL, true, 0},
    {"SINT", Elementary::SINT, 1, ANY_SIGNED, true, 8},
    {"INT", Elementary::INT, 2, ANY_SIGNED, true, 16},
    {"DINT", Elementary::DINT, 4, ANY_SIGNED, true, 32},
    {"LINT", Elementary::LINT, 8, ANY_SIGNED, true, 64},
    {"USINT", Elementary::USINT, 1, ANY_UNSIGNED, false, 8},
    {"UINT", Elementary::UINT, 2, ANY_UNSIGNED, false, 16},
    {"UDINT", Elementary::UDINT, 4, ANY_UNSIGNED, false, 32},
    {"ULINT", Elementary::ULINT, 8, ANY_UNSIGNED, false, 64},
    {"TIME", Elementary::TIME, 8, ANY_DURATION, true, 0},
    {"BYTE", Elementary::BYTE, 1, ANY_BITSTR, false, 8},
    {"WORD", Elementary::WORD, 2, ANY_BITSTR, false, 16},
    {"DWORD", Elementary::DWORD, 4, ANY_BITSTR, false, 32},
    {"LWORD", Elementary::LWORD, 8, ANY_BITSTR, false, 64},
    {"BOOL", Elementary::BOOL, 1, ANY_BOOL, false, 1},
    {"STRING", Elementary::STRING, 127, ANY_STRING, false, 0},
    {"DATE", Elementary::DATE, 8, ANY_DATE, false, 0},
    {"TOD", Elementary::TOD, 8, ANY_DATE, false, 0},
    {"DT", Elementary::DT, 8, ANY_DATE, false, 0},
};

// The integer width of an elementary integer or bit-string type, 0 for the others.
uint32_t int_bits(const Type* t) {
    // BOOL has 1 bit in the table but yields 0 here, since its class is ANY_BOOL and not
    // ANY_BITSTR.
    return t->in(ANY_INT | ANY_BITSTR) ? t->resolved()->bits : 0;
}

}  // namespace

std::string generic_class_name(uint32_t mask) {
    static const std::pair<uint32_t, const char*> names[] = {
        {ANY, "ANY"},
        {ANY_ELEMENTARY, "ANY_ELEMENTARY"},
        {ANY_MAGNITUDE, "ANY_MAGNITUDE"},
        {ANY_NUM, "ANY_NUM"},
        {ANY_INT, "ANY_INT"},
        {ANY_SIGNED, "ANY_SIGNED"},
        {ANY_UNSIGNED, "ANY_UNSIGNED"},
        {ANY_REAL, "ANY_REAL"},
        {ANY_BIT, "ANY_BIT"},
        {ANY_BITSTR, "ANY_BIT"},
        {ANY_BOOL, "BOOL"},
        {ANY_STRING, "ANY_STRING"},
        {ANY_DATE, "ANY_DATE"},
        {ANY_DURATION, "TIME"},
        {ANY_DERIVED, "ANY_DERIVED"},
    };
    // Only an exact mask matches; a union with no entry, such as ANY_INT | ANY_STRING, falls
    // through to "ANY".
    for (const auto& [m, n] : names) {
        if (m == mask) return n;
    }
    return "ANY";
}

// An alias whose target is not set yet resolves to itself. The chain of targets must end, or the
// loop would not.
const Type* Type::resolved() const {
    const Type* t = this;
    while (t->kind == Kind::alias && t->target != nullptr) t = t->target;
    return t;
}

TypeCode Type::type_code() const {
    const Type* r = resolved();
    // The kind has to be tested first because elem defaults to INT, so an array would otherwise
    // report the INT code.
    switch (r->kind) {
        case Kind::elementary:
        case Kind::string:
        case Kind::enumeration:
        case Kind::subrange:
            return static_cast<TypeCode>(r->elem);
        default:
            return TYPE_CODE_NONE;
    }
}

// The key must already be upper-cased. The result points into the members vector, so it holds only
// until that vector changes.
const StructMember* Type::member(const std::string& k) const {
    for (const auto& m : resolved()->members) {
        if (m.key == k) return &m;
    }
    return nullptr;
}

const EnumValue* Type::enumerator(const std::string& k) const {
    for (const auto& v : resolved()->enumerators) {
        if (v.key == k) return &v;
    }
    return nullptr;
}

TypeTable::TypeTable() {
    for (const auto& info : kElementary) {
        Type t;
        t.kind = Type::Kind::elementary;
        t.name = info.name;
        t.key = info.name;
        t.elem = info.elem;
        t.classes = info.classes;
        t.size = info.size;
        t.is_signed = info.is_signed;
        t.bits = info.bits;
        if (info.elem == Elementary::STRING) t.string_length = 126;
        // 64-bit types take their limits from numeric_limits because the shifts below would
        // overflow int64_t at this width.
        if (info.bits == 64) {
            if (info.is_signed) {
                t.min = std::numeric_limits<int64_t>::min();
                t.max = std::numeric_limits<int64_t>::max();
                t.max_unsigned = static_cast<uint64_t>(t.max);
            } else {
                t.max = std::numeric_limits<int64_t>::max();
                t.max_unsigned = std::numeric_limits<uint64_t>::max();
            }
        } else if (info.bits > 0) {
            if (info.is_signed) {
                // For SINT, 8 bits give -(1 << 7) = -128 and (1 << 7) - 1 = 127.
                t.min = -(int64_t{1} << (info.bits - 1));
                t.max = (int64_t{1} << (info.bits - 1)) - 1;
            } else {
                // min stays at its default 0. UINT gets (1 << 16) - 1 = 65535 and BOOL, with 1
                // bit, gets 1.
                t.max = (int64_t{1} << info.bits) - 1;
            }
            t.max_unsigned = static_cast<uint64_t>(t.max);
        }
        elementary_[static_cast<int>(info.elem)] = add(std::move(t));
    }
    Type e;
    e.kind = Type::Kind::error;
    e.name = "<error>";
    error_ = add(std::move(e));
    // Seeds the cache so that string_of(126) returns the elementary STRING itself and pointer
    // comparison keeps working.
    strings_[126] = elementary_[static_cast<int>(Elementary::STRING)];
}

Type* TypeTable::add(Type t) {
    // Each type has its own heap allocation, so pointers handed out earlier stay valid as the
    // container grows.
    types_.push_back(std::make_unique<Type>(std::move(t)));
    return types_.back().get();
}

const Type* TypeTable::elementary_named(const std::string& key) const {
    if (key == "TIME_OF_DAY") return elementary(Elementary::TOD);
    if (key == "DATE_AND_TIME") return elementary(Elementary::DT);
    for (const auto& info : kElementary) {
        if (key == info.name) return elementary(info.elem);
    }
    return nullptr;
}

const Type* TypeTable::string_of(uint32_t n) {
    auto it = strings_.find(n);
    if (it != strings_.end()) return it->second;
    // Starting from a copy keeps elem, the class bits and the storage size of STRING; only kind,
    // names and length differ.
    Type t = *elementary(Elementary::STRING);
    t.kind = Type::Kind::string;
    t.name = "STRING(" + std::to_string(n) + ")";
    t.key = t.name;
    t.string_length = n;
    const Type* made = add(std::move(t));
    strings_[n] = made;
    return made;
}

const Type* TypeTable::array_of(const Type* element, const std::vector<ArrayDim>& dims) {
    // The bounds are copied into pairs because the map key needs an ordering, which ArrayDim does
    // not define.
    std::vector<std::pair<int64_t, int64_t>> bounds;
    for (const auto& d : dims) bounds.emplace_back(d.low, d.high);
    auto key = std::make_pair(element, bounds);
    auto it = arrays_.find(key);
    if (it != arrays_.end()) return it->second;
    Type t;
    t.kind = Type::Kind::array;
    t.name = "ARRAY[";
    for (std::size_t i = 0; i < dims.size(); ++i) {
        if (i > 0) t.name += ", ";
        t.name += std::to_string(dims[i].low) + ".." + std::to_string(dims[i].high);
    }
    t.name += "] OF " + element->name;
    t.key = t.name;
    t.dims = dims;
    t.element = element;
    t.classes = ANY_DERIVED;
    const Type* made = add(std::move(t));
    arrays_[key] = made;
    return made;
}

Type* TypeTable::make(Type::Kind kind, std::string name, SourceLoc loc) {
    Type t;
    t.kind = kind;
    t.key.reserve(name.size());
    // Folds ASCII letters only, and must read name before the move below empties it.
    for (char c : name) t.key += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    t.name = std::move(name);
    t.loc = loc;
    // Other kinds start with no class bits, so in() is false for them until the caller sets some.
    if (kind == Type::Kind::structure || kind == Type::Kind::enumeration) t.classes = ANY_DERIVED;
    if (kind == Type::Kind::enumeration) {
        t.elem = Elementary::INT;
        t.size = 2;
    }
    return add(std::move(t));
}

bool implicitly_convertible(const Type* from, const Type* to) {
    from = from->resolved();
    to = to->resolved();
    // Accepting the error type on either side keeps one bad expression from causing further
    // mismatch messages.
    if (from == to || from->kind == Type::Kind::error || to->kind == Type::Kind::error) return true;
    // A subrange reads as its base; a value of the base may be stored in it (its constants are
    // range-checked where they are written).
    if (from->kind == Type::Kind::subrange) from = from->base->resolved();
    if (to->kind == Type::Kind::subrange) {
        return implicitly_convertible(from, to->base);
    }
    if (from == to) return true;
    // Strings of any declared length pass for one another (a longer value is cut).
    if (from->in(ANY_STRING) && to->in(ANY_STRING)) return true;
    // From here on both types are elementary; arrays, structs and enumerations have converted only
    // by identity above.
    if (from->kind != Type::Kind::elementary || to->kind != Type::Kind::elementary) return false;

    const uint32_t fb = int_bits(from), tb = int_bits(to);
    if (from->in(ANY_SIGNED) && to->in(ANY_SIGNED)) return tb > fb;
    if (from->in(ANY_UNSIGNED) && to->in(ANY_UNSIGNED)) return tb > fb;
    // The signed type must be strictly wider to hold the top of the unsigned range: UINT goes into
    // DINT, but not into INT, which ends at 32767.
    if (from->in(ANY_UNSIGNED) && to->in(ANY_SIGNED)) return tb > fb;
    if (from->in(ANY_BITSTR) && to->in(ANY_BITSTR)) return tb > fb;
    // A REAL has 24 bits of precision, so 16-bit integers stay exact while 32-bit ones might not;
    // LREAL's 53 bits cover 32 but not 64.
    if (from->in(ANY_INT) && to->elem == Elementary::REAL) return fb <= 16;
    if (from->in(ANY_INT) && to->elem == Elementary::LREAL) return fb <= 32;
    if (from->elem == Elementary::REAL && to->elem == Elementary::LREAL) return true;
    return false;
}

bool integer_fits(const LiteralValue& v, const Type* t) {
    t = t->resolved();
    if (t->kind == Type::Kind::error || t->in(ANY_REAL)) return true;
    int64_t lo = 0, hi = 0;
    uint64_t uhi = 0;
    // Subranges are recognised by kind before the class test, as make() gives them no class bits.
    if (t->kind == Type::Kind::subrange) {
        lo = t->min;
        hi = t->max;
        uhi = hi < 0 ? 0 : static_cast<uint64_t>(hi);
    } else if (t->in(ANY_INT | ANY_BIT)) {
        lo = t->min;
        hi = t->max;
        uhi = t->max_unsigned;
    } else {
        return false;
    }
    if (v.negative) {
        if (lo >= 0) return v.magnitude == 0;
        // -magnitude >= lo  <=>  magnitude <= -lo
        const uint64_t neg_lo = static_cast<uint64_t>(-(lo + 1)) + 1;
        if (v.magnitude > neg_lo) return false;
        if (hi < 0) {
            const uint64_t neg_hi = static_cast<uint64_t>(-(hi + 1)) + 1;
            // With bounds -10..-5 the magnitude must lie in 5..10, so -3 is rejected here and -12
            // above.
            return v.magnitude >= neg_hi;
        }
        return true;
    }
    // The comparison is unsigned so that ULINT and LWORD literals above the int64_t maximum are
    // still accepted.
    if (v.magnitude > uhi) return false;
    if (lo > 0) return v.magnitude >= static_cast<uint64_t>(lo);
    return true;
}

std::string range_text(const Type* t) {
    t = t->resolved();
    if (t->kind == Type::Kind::subrange || t->in(ANY_SIGNED)) {
        return std::to_string(t->min) + ".." + std::to_string(t->max);
    }
    // Uses max_unsigned because max is capped at the int64_t maximum for ULINT and LWORD.
    return std::to_string(t->min) + ".." + std::to_string(t->max_unsigned);
}

}  // namespace tavorin::stc::sema
