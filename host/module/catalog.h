// host/module/catalog.h
// The module's debuggable variables, from the description that travels with the library.
#pragma once
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tavorin {

// The IEC elementary types the service can parse, print and decode.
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
    STRING
};

struct Variable {
    int index;         // RegisterDebugVariable's index
    std::string path;  // "RES0.INSTANCE0.TOF2.Q"
    IecType type;
    std::string type_name;  // "BOOL"
    int type_code;
    std::size_t size;    // value bytes in a sample (a STRING: at most; its length byte + text)
    std::size_t offset;  // cell offset in RES0__INSTANCE0
    std::string name;    // the shortest unique suffix of the path ("LEVEL_IN", "TOF2.PT")
};

// The debuggable variables, from debug_variables.json installed with the library.
// Immutable once loaded: any thread.
class Catalog {
  public:
    // Throws RuntimeFailure naming the file and what is wrong with it.
    static Catalog load(const std::filesystem::path& description);
    // From variables already in index order (tests); fills in each name.
    explicit Catalog(std::vector<Variable> variables);

    const std::vector<Variable>& variables() const { return variables_; }  // in index order
    const Variable& at(int index) const;  // throws BadInput for an index outside the table
    // Full path or a unique suffix on a '.' boundary, case-insensitive ("LEVEL_IN",
    // "tof2.pt", "res0.instance0.out_a"). Throws BadInput: "unknown variable NAME" or
    // "NAME is ambiguous: RES0.INSTANCE0.TOF0.Q, RES0.INSTANCE0.TOF1.Q, ...".
    const Variable& resolve(std::string_view name) const;
    // The shortest unique suffix of a path, for display ("LEVEL_IN", "TOF2.PT").
    std::string short_name(const Variable& v) const { return v.name; }

  private:
    std::vector<const Variable*> matches(std::string_view name) const;
    std::vector<Variable> variables_;
};

// What the service knows of each IEC type: its name, value size and, for integers, range.
struct IecTypeInfo {
    IecType type;
    const char* name;
    std::size_t size;
    bool is_signed;
};
const IecTypeInfo& type_info(IecType type);
const IecTypeInfo* find_type(std::string_view name);  // null when unknown

}  // namespace tavorin
