#include "host/module/variable_flags.h"

namespace tavorin {

std::vector<uint8_t> variable_flags(const Module& module) {
    std::vector<uint8_t> flags;
    for (const void* desc : module.variable_descriptors()) {
        void* real = nullptr;
        char f = 0;
        module.debug().UnpackVar(desc, &real, &f);
        flags.push_back(static_cast<uint8_t>(f));
    }
    return flags;
}

}  // namespace tavorin
