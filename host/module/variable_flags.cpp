#include "host/module/variable_flags.h"

#include <mutex>

namespace tavorin {

namespace {

std::mutex iteration;
const Exports* current = nullptr;           // under `iteration`
std::vector<uint8_t>* collected = nullptr;  // under `iteration`

void collect(const void* desc) {
    void* real = nullptr;
    char flags = 0;
    current->UnpackVar(desc, &real, &flags);
    collected->push_back(static_cast<uint8_t>(flags));
}

}  // namespace

std::vector<uint8_t> variable_flags(const Module& module) {
    std::vector<uint8_t> flags;
    std::lock_guard lock(iteration);
    current = &module.api();
    collected = &flags;
    module.api().for_each_variable_do(collect);
    current = nullptr;
    collected = nullptr;
    return flags;
}

}  // namespace tavorin
