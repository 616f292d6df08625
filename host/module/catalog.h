// host/module/catalog.h
// The module's debuggable variables, from the description that travels with the library
// (debug_variables.json, format 1 or 2).
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tavorin {

// The 20 IEC elementary types the service can parse, print and decode.
enum class IecType {
    BOOL,
    SINT,
    INT,
    DINT,
    LINT,
    USINT,
    UINT,
    UDINT,
    ULINT,
    BYTE,
    WORD,
    DWORD,
    LWORD,
    TIME,
    STRING,
    REAL,
    LREAL,
    DATE,
    TOD,
    DT
};

// One value of an enumeration (stored as an INT).
struct EnumValue {
    std::string name;  // "GREEN"
    int64_t value;
};

// A STRING holds at most this many characters (its storage is always 127 bytes).
inline constexpr std::size_t kStringCapacity = 126;

struct Variable {
    int index = 0;     // RegisterDebugVariable's index
    std::string path;  // "RES0.INSTANCE0.TOF2.Q", "RES0.INSTANCE0.M[1,2]"
    IecType type = IecType::BOOL;
    std::string type_name;  // the elementary type: "BOOL"
    int type_code = 0;
    std::size_t size = 0;    // value bytes in a sample (a STRING: at most; its length byte + text)
    std::size_t offset = 0;  // cell offset in its instance (format 1); informative
    std::string name;        // the shortest unique suffix of the path ("LEVEL_IN", "TOF2.PT")
    // Format 2 (empty or default when the description does not give them):
    std::string declared_type;           // "COLOR", "PERCENT", "STRING(20)"; empty: type_name
    std::vector<EnumValue> enum_values;  // an enumeration's values, in declaration order
    std::optional<std::pair<int64_t, int64_t>> range;  // a subrange's bounds
    std::size_t max_length = kStringCapacity;          // STRING(n)
    bool retain = false;
    std::string location;  // "%QX0.3" of a located variable, else empty
    std::string instance;  // the C name of its program instance ("RES0__INSTANCE0")

    // The type as the user declared it: declared_type, else the elementary type's name.
    const std::string& shown_type() const {
        return declared_type.empty() ? type_name : declared_type;
    }
    bool is_enum() const { return !enum_values.empty(); }
};

// The debuggable variables, from debug_variables.json installed with the library.
// Immutable once loaded: any thread.
class Catalog {
  public:
    // Throws RuntimeFailure naming the file and what is wrong with it.
    static Catalog load(const std::filesystem::path& description);
    // The same for text already read; `source` names it in messages.
    static Catalog parse(std::string_view text, const std::string& source);
    // From variables already in index order (tests); fills in each name.
    explicit Catalog(std::vector<Variable> variables);

    const std::vector<Variable>& variables() const { return variables_; }  // in index order
    const Variable& at(int index) const;  // throws BadInput for an index outside the table
    // Full path or a unique suffix on a '.' boundary outside brackets, case-insensitive,
    // blanks inside brackets ignored ("LEVEL_IN", "tof2.pt", "A[3]", "M[1, 2]",
    // "res0.instance0.out_a"). Throws BadInput: "unknown variable NAME" or
    // "NAME is ambiguous: RES0.INSTANCE0.TOF0.Q, RES0.INSTANCE0.TOF1.Q, ...".
    const Variable& resolve(std::string_view name) const;
    // The shortest unique suffix of a path, for display ("LEVEL_IN", "TOF2.PT").
    std::string short_name(const Variable& v) const { return v.name; }

    int format() const { return format_; }                   // of the description: 1 or 2
    const std::string& program() const { return program_; }  // format 2's "program", or empty

  private:
    std::vector<int> matches(std::string_view name) const;

    std::vector<Variable> variables_;
    // Every suffix of every path on a component boundary (normalised), with the indices of the
    // variables it names; full paths separately, since a full path wins over suffixes.
    std::unordered_map<std::string, std::vector<int>> suffixes_;
    std::unordered_map<std::string, int> paths_;
    int format_ = 1;
    std::string program_;
};

// A list of names separated by commas, split only at commas outside brackets, so that
// "OUT_A,M[1,2]" is two names. Blanks around each name are dropped; empty names are kept out.
std::vector<std::string> split_names(std::string_view list);

// What the service knows of each IEC type: its name, value size and type code.
struct IecTypeInfo {
    IecType type;
    const char* name;
    std::size_t size;
    bool is_signed;  // for the integer types
    int type_code;   // the module's base type code (cells/iec_types.h)
};
const IecTypeInfo& type_info(IecType type);
const IecTypeInfo* find_type(std::string_view name);  // null when unknown
const IecTypeInfo* find_type_code(int type_code);     // by base code (code % 20); null: none
bool is_integer(IecType type);                        // SINT..ULINT, BYTE..LWORD
bool is_real(IecType type);                           // REAL, LREAL
bool is_time_like(IecType type);  // TIME, DATE, TOD, DT: seconds and nanoseconds

}  // namespace tavorin
