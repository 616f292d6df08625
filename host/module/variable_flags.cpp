/*
 * Lists the module's variable table by handing its walk a callback that appends to a vector
 * reached through a global pointer, then unpacks each entry for its flags.
 */
#include "host/module/variable_flags.h"

#include <mutex>

namespace tavorin {

namespace {

std::mutex table_walk;
std::vector<const void*>* walked = nullptr;  // under `table_walk`

void collect(const void* desc) {
    walked->push_back(desc);
}

}  // namespace

std::vector<const void*> variable_descriptors(const Module& module) {
    std::vector<const void*> found;
    // Held from setting the pointer to clearing it, so two walks cannot mix their entries.
    std::lock_guard lock(table_walk);
    walked = &found;
    module.api().for_each_variable_do(collect);
    walked = nullptr;
    return found;
}

std::vector<uint8_t> variable_flags(const Module& module) {
    std::vector<uint8_t> flags;
    for (const void* desc : variable_descriptors(module)) {
        void* real = nullptr;
        char f = 0;
        module.api().UnpackVar(desc, &real, &f);
        flags.push_back(static_cast<uint8_t>(f));
    }
    return flags;
}

}  // namespace tavorin
