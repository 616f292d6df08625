// Reads the machine-readable description of the debug variables (debug_variables.json) the way
// a host would: a small reader for the JSON this file uses (objects, arrays, strings without
// escapes other than \" and \\, integers).
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// One node of the parsed tree. `kind` says which member was filled; the others keep their
// defaults, so reading `num` of a string node gives 0 and `str` of a number gives "".
struct JsonValue {
    enum Kind { null, number, string, array, object } kind = null;
    int64_t num = 0;
    std::string str;
    std::vector<JsonValue> items;
    std::map<std::string, JsonValue> fields;
};

// A recursive-descent parser over one cursor, `pos_`, which each helper leaves just past what it
// consumed. A failure travels up as nullopt without moving the cursor back, so one reader serves
// one parse.
class JsonReader {
  public:
    explicit JsonReader(std::string text) : s_(std::move(text)) {}
    std::optional<JsonValue> parse() {
        auto v = value();
        skip();
        // The whole text must be one value: with `{} x` the cursor stops at `x` and the result is
        // nullopt.
        if (!v || pos_ != s_.size()) return std::nullopt;
        return v;
    }

  private:
    void skip() {
        while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    }
    // Skips white space first, so callers may ask for punctuation directly. On a mismatch the
    // character stays unread for the next attempt.
    bool eat(char c) {
        skip();
        if (pos_ < s_.size() && s_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    std::optional<std::string> string_token() {
        if (!eat('"')) return std::nullopt;
        std::string out;
        while (pos_ < s_.size() && s_[pos_] != '"') {
            // Drops the backslash and takes the next character as it is, so an escaped quote does
            // not end the string.
            if (s_[pos_] == '\\' && pos_ + 1 < s_.size()) ++pos_;
            out += s_[pos_++];
        }
        // The text ended before the closing quote.
        if (pos_ >= s_.size()) return std::nullopt;
        ++pos_;
        return out;
    }
    std::optional<JsonValue> value() {
        skip();
        if (pos_ >= s_.size()) return std::nullopt;
        JsonValue v;
        const char c = s_[pos_];
        if (c == '"') {
            auto str = string_token();
            if (!str) return std::nullopt;
            v.kind = JsonValue::string;
            v.str = *str;
        } else if (c == '[') {
            ++pos_;
            v.kind = JsonValue::array;
            // An empty array is settled here, because after this point, and after each comma, a
            // value must follow: `[1,]` fails when value() meets the bracket.
            if (!eat(']')) {
                do {
                    auto item = value();
                    if (!item) return std::nullopt;
                    v.items.push_back(*item);
                } while (eat(','));
                if (!eat(']')) return std::nullopt;
            }
        } else if (c == '{') {
            ++pos_;
            v.kind = JsonValue::object;
            if (!eat('}')) {
                do {
                    auto key = string_token();
                    if (!key || !eat(':')) return std::nullopt;
                    auto item = value();
                    if (!item) return std::nullopt;
                    // A repeated key keeps its last value.
                    v.fields[*key] = *item;
                } while (eat(','));
                if (!eat('}')) return std::nullopt;
            }
        } else if (c == '-' || std::isdigit(static_cast<unsigned char>(c))) {
            char* end = nullptr;
            v.kind = JsonValue::number;
            // Stops at the first character that is not a digit: `12.5` gives 12 and leaves `.5`,
            // which the caller then rejects because it expects a comma, a closing bracket or the
            // end.
            v.num = std::strtoll(s_.c_str() + pos_, &end, 10);
            pos_ = static_cast<size_t>(end - s_.c_str());
        } else {
            // Also where `true`, `false` and `null` end up, so a node of kind null never comes out
            // of a parse.
            return std::nullopt;
        }
        return v;
    }

    std::string s_;
    size_t pos_ = 0;
};

struct DescribedVariable {
    int64_t index;
    std::string path;
    std::string type;
    int64_t type_code;
    int64_t size;
    int64_t offset;
};

inline std::optional<std::string> read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // An empty file gives an empty string, not nullopt; the parser then refuses it.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The variables in file order; empty when the file is missing or malformed.
inline std::vector<DescribedVariable> load_debug_description(const std::string& path) {
    std::vector<DescribedVariable> out;
    auto text = read_text(path);
    if (!text) return out;
    auto root = JsonReader(*text).parse();
    if (!root || root->kind != JsonValue::object) return out;
    const auto it = root->fields.find("variables");
    if (it == root->fields.end() || it->second.kind != JsonValue::array) return out;
    for (const JsonValue& v : it->second.items) {
        // A field the entry lacks reads as a null node, so it becomes 0 or "" in the record
        // instead of dropping the variable. The node is static because the lambda returns a
        // reference.
        auto field = [&](const char* name) -> const JsonValue& {
            static const JsonValue missing;
            auto f = v.fields.find(name);
            return f == v.fields.end() ? missing : f->second;
        };
        out.push_back(DescribedVariable{field("index").num, field("path").str, field("type").str,
                                        field("type_code").num, field("size").num,
                                        field("offset").num});
    }
    return out;
}

// The description next to the library under test, where a host finds it.
inline std::string debug_description_path() {
    const char* lib = std::getenv("TAVORIN_LIB");
    std::string dir = lib ? lib : "";
    const size_t slash = dir.rfind('/');
    // `/a/b/x.so` gives `/a/b`; a bare file name or an unset variable has no slash and gives the
    // current directory.
    dir = slash == std::string::npos ? "." : dir.substr(0, slash);
    return dir + "/debug_variables.json";
}
