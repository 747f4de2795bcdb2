// Leak-checker suppressions for the ui tests: fontconfig loses a few small blocks while
// parsing its configuration, once per process, and frees them only in FcFini, which
// nothing may call while pango's threads can still use the configuration.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
