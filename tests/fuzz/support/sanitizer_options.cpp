// The address sanitizer's defaults for every fuzz target. Its quarantine keeps freed memory
// back to catch a later use of it; at its 256 MB default it fills over millions of inputs,
// so a long run's memory kept climbing to 400-600 MB for no fault of the code under test.
// 16 MB is still far more than one input frees, and a run's memory stays flat, so a real
// leak or growth shows at once.
extern "C" const char* __asan_default_options() {
    return "quarantine_size_mb=16";
}
