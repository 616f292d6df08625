// host/errors.h
// The two kinds of failure the service reports. what() is the whole message a user sees and
// names what is wrong ("LEVEL_IN is UINT: 0..65535").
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
