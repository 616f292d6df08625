// A fresh temporary directory, made the current one while the object lives and removed after.
// The retain files live in the current directory and CTest runs tests in parallel, so every
// test that starts the PLC or the retain store works in one of these.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

struct ScratchDir {
    explicit ScratchDir(const char* tag) {
        std::string pattern = "/tmp/tavorin_" + std::string(tag) + "_XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) return;
        path = pattern;
        previous = std::filesystem::current_path();
        std::filesystem::current_path(path);
    }
    ~ScratchDir() {
        if (path.empty()) return;
        std::filesystem::current_path(previous);
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    bool ok() const { return !path.empty(); }

    std::string path;
    std::filesystem::path previous;
};
