// The real library loaded with dlopen (path in TAVORIN_LIB) and the frame exports a test uses,
// in a fresh temporary working directory (the retain files live in the current directory).
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "cells/iec_types.h"
#include "tests/support/scratch_dir.h"

// Addresses inside the loaded library, valid only until TearDown closes it.
struct FrameLibrary {
    void* handle = nullptr;
    char** PLC_ID = nullptr;
    uint32_t* tick = nullptr;
    IEC_TIME* current_time = nullptr;
    int (*startPLC)(intptr_t, intptr_t) = nullptr;
    void (*stopPLC)(void) = nullptr;
    int (*WaitDebugData)(uint32_t*) = nullptr;
    int (*WaitPythonCommands)(void) = nullptr;
    int64_t (*AtomicCompareExchange64)(int64_t*, int64_t, int64_t) = nullptr;
};

class FrameLibraryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Made before the library is loaded, so the library already starts in the scratch
        // directory.
        scratch_.emplace("integration");
        ASSERT_TRUE(scratch_->ok());
        const char* path = getenv("TAVORIN_LIB");
        ASSERT_NE(path, nullptr) << "TAVORIN_LIB is not set";
        // RTLD_NOW makes an unresolved function fail here rather than in the middle of a test;
        // RTLD_LOCAL keeps the library's symbols from resolving those of libraries loaded later.
        lib.handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib.handle, nullptr) << dlerror();
        find("PLC_ID", lib.PLC_ID);
        find("__tick", lib.tick);
        find("__CURRENT_TIME", lib.current_time);
        find("startPLC", lib.startPLC);
        find("stopPLC", lib.stopPLC);
        find("WaitDebugData", lib.WaitDebugData);
        find("WaitPythonCommands", lib.WaitPythonCommands);
        find("AtomicCompareExchange64", lib.AtomicCompareExchange64);
    }
    void TearDown() override {
        // googletest runs TearDown also after a failed SetUp, so the handle may still be null.
        if (lib.handle) dlclose(lib.handle);
        scratch_.reset();
    }
    uint32_t tick() const { return __atomic_load_n(lib.tick, __ATOMIC_RELAXED); }
    IEC_TIME current_time() const {
        IEC_TIME now;
        // Reads the whole value in one atomic access, so a concurrent atomic store is never seen
        // half done.
        __atomic_load(lib.current_time, &now, __ATOMIC_ACQUIRE);
        return now;
    }

    FrameLibrary lib;

  private:
    template <typename T>
    void find(const char* name, T*& out) {
        // T is deduced as an object or a function type, so one helper serves both.
        out = reinterpret_cast<T*>(dlsym(lib.handle, name));
        // Returns from find() only, so SetUp goes on and reports each missing name.
        ASSERT_NE(out, nullptr) << name;
    }

    std::optional<ScratchDir> scratch_;
};
