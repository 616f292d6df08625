// host/errors.h
#pragma once
#include <stdexcept>
#include <string>

namespace tavorin {

// Bad usage or bad input: the command line exits 2, the HTTP API answers 400.
struct BadInput : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A failure at run time (module not loadable, start refused): the command line exits 1.
struct RuntimeFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace tavorin
