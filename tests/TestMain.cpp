#include <gmock/gmock.h>

// The leak checker's standing exceptions: fontconfig keeps its caches until FcFini, which Qt
// never calls, so every program that draws text would report them at exit; MagickCore 6.9.11
// leaves one string behind for each picture it reads (its ping path too), and a read that a
// fatal report of the library abandons leaves its coder's memory. Weak, so that a program
// with exceptions of its own (the SANE tests) defines the hook instead.
extern "C" __attribute__((weak, used)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libMagickCore-6.Q16.so\nleak:/modules-Q16/coders/\n";
}

int main(int argc, char** argv) {
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
