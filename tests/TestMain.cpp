#include <gmock/gmock.h>

// The leak checker's standing exceptions: fontconfig keeps its caches until FcFini, which Qt
// never calls, so every program that draws text would report them at exit. Weak, so that a
// program with exceptions of its own (the SANE tests) defines the hook instead.
extern "C" __attribute__((weak, used)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

int main(int argc, char** argv) {
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
