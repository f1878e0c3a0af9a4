// The sanitizer options the tests rely on, built into every test program so
// that a program run by hand or under a debugger behaves as under ctest:
// allocations that cannot be had answer null, as the code expects.
extern "C" {

__attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "allocator_may_return_null=1:detect_leaks=1:strict_string_checks=1";
}

__attribute__((visibility("default"), used)) const char* __ubsan_default_options() {
    return "print_stacktrace=1:halt_on_error=1";
}

__attribute__((visibility("default"), used)) const char* __tsan_default_options() {
    return "allocator_may_return_null=1";
}
}
