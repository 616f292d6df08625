// host/service/banner.h
#pragma once
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace tavorin {

// What `run` prints at its start (one block) and at its stop (one line), on standard error.
// Each room adds its own entries (Room::banner, Room::summary): banner.add("web debugger",
// "http://127.0.0.1:8080/"), summary.add("python requests served 3").
struct Banner {
    std::vector<std::pair<std::string, std::string>> lines;
    void add(std::string label, std::string value) {
        lines.emplace_back(std::move(label), std::move(value));
    }
    void print(std::FILE* out) const;
};

struct Summary {
    std::vector<std::string> parts;
    void add(std::string part) { parts.push_back(std::move(part)); }
    void print(std::FILE* out) const;
};

}  // namespace tavorin
