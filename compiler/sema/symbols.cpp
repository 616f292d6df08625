// compiler/sema/symbols.cpp
#include "compiler/sema/symbols.h"

namespace tavorin::stc::sema {

// Finds variables through the scope's hash map and POUs by linear scan, by exact upper-cased key;
// null when absent.
Symbol* Pou::find(const std::string& k) const {
    auto it = scope.find(k);
    return it == scope.end() ? nullptr : it->second;
}

const Pou* CheckedProgram::find_pou(const std::string& k) const {
    for (const Pou* p : pous) {
        if (p->key == k) return p;
    }
    return nullptr;
}

}  // namespace tavorin::stc::sema
