// fontconfig keeps its configuration for the life of the process once a widget drew text; what it
// holds at exit is no leak of ours. The sanitizer asks the program for this list at start.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
