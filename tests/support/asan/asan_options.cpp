// Options for the programs built with AddressSanitizer. Qt keeps some objects for the
// whole process and never frees them, which the leak check would report at exit: these
// programs are about freed memory used again, so the leak check stays off.

extern "C" const char* __asan_default_options() { return "detect_leaks=0:halt_on_error=1"; }
