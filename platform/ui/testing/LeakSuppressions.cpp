// Leak-checker suppressions for the ui tests, for libraries that lose memory on their own:
// fontconfig loses a few small blocks while parsing its configuration, once per process,
// and frees them only in FcFini, which nothing may call while pango's threads can still
// use the configuration; the HEVC encoder behind libheif (used only to make HEIC test
// fixtures) keeps a block per process.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libx265.so\n";
}
