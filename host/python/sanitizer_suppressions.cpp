// Under AddressSanitizer, LeakSanitizer reports at exit what the embedded interpreter keeps
// after finalisation: CPython does not free all of its own allocations (interned objects,
// static types' caches), and pybind11 drops the object behind its local internals when the
// interpreter's internals are deleted at finalisation. Both are one-off allocations of the
// libraries, not of our code, so only these two sources are suppressed.
//
// Compiled into every executable that links tavorin_host_python (an interface source), so the
// service and the tests need no suppression file in their environment.
#if defined(__SANITIZE_ADDRESS__)
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libpython3\n"
           "leak:pybind11::detail::local_internals::local_internals\n";
}
#endif
