// Records the arguments it was started with, one per line, in the file named by
// ARGV_PROBE_OUT, then exits with the code in ARGV_PROBE_EXIT (0 when unset).
// ARGV_PROBE_SLEEP_MS makes it wait first; ARGV_PROBE_SIGNAL makes it end by that signal.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  if (const char* sleep = std::getenv("ARGV_PROBE_SLEEP_MS"))
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(sleep)));
  if (const char* out = std::getenv("ARGV_PROBE_OUT")) {
    // Written under another name, then renamed, so a reader never sees half a list.
    const std::string part = std::string(out) + ".part";
    if (FILE* f = std::fopen(part.c_str(), "wb")) {
      for (int i = 1; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
      std::fclose(f);
      std::rename(part.c_str(), out);
    }
  }
  if (const char* sig = std::getenv("ARGV_PROBE_SIGNAL")) {
    std::signal(std::atoi(sig), SIG_DFL);
    std::raise(std::atoi(sig));
  }
  const char* code = std::getenv("ARGV_PROBE_EXIT");
  return code ? std::atoi(code) : 0;
}
