// qp-shmblock: the basket application's side of the 1024-byte shared-memory block, for
// tests and by hand.
//
//   qp-shmblock create NAME [TEXT]  make the block (holding TEXT), print "ready", keep it
//                                   until standard input closes, then unlink it
//   qp-shmblock get NAME            print the block's text (up to its first NUL)
//   qp-shmblock set NAME TEXT       write TEXT and a NUL (at most the whole block)
//   qp-shmblock remove NAME         unlink the name
// Exit code 0 on success, 1 on a failure (told on standard error), 2 on bad usage.
#include <QString>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>
#include <unistd.h>

#include "platform/ipc/SharedMemoryBlock.h"

namespace {
constexpr std::size_t kSize = 1024;

int fail(const char* what, const SharedMemoryBlock& block) {
  std::fprintf(stderr, "qp-shmblock: %s: %s\n", what, block.ErrorText().toLocal8Bit().constData());
  return 1;
}

void put(SharedMemoryBlock& block, const std::string& text) {
  char copy[kSize] = {};
  std::memcpy(copy, text.data(), std::min(text.size(), kSize));
  std::memcpy(block.Data(), copy, kSize);
}

int usage() {
  std::fprintf(stderr, "usage: qp-shmblock create NAME [TEXT] | get NAME | set NAME TEXT | remove NAME\n");
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string command = argv[1];
  const QString name = QString::fromLocal8Bit(argv[2]);
  SharedMemoryBlock block;

  if (command == "create" && argc <= 4) {
    if (block.CreateNew(name, kSize) != SharedMemoryBlock::Status::Ok) return fail("create", block);
    if (argc == 4) put(block, argv[3]);
    std::printf("ready\n");
    std::fflush(stdout);
    char buffer[256];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    block.Unmap();
    block.CloseHandle();
    SharedMemoryBlock::Unlink(name);
    return 0;
  }
  if (command == "get" && argc == 3) {
    if (block.Attach(name, kSize) != SharedMemoryBlock::Status::Ok) return fail("get", block);
    char copy[kSize];
    std::memcpy(copy, block.Data(), kSize);
    const void* nul = std::memchr(copy, 0, kSize);
    const std::size_t length = nul ? static_cast<const char*>(nul) - copy : kSize;
    std::fwrite(copy, 1, length, stdout);
    return 0;
  }
  if (command == "set" && argc == 4) {
    if (block.Attach(name, kSize) != SharedMemoryBlock::Status::Ok) return fail("set", block);
    put(block, argv[3]);
    return 0;
  }
  if (command == "remove" && argc == 3) {
    if (!SharedMemoryBlock::Unlink(name)) {
      std::fprintf(stderr, "qp-shmblock: remove: no block \"%s\"\n", argv[2]);
      return 1;
    }
    return 0;
  }
  return usage();
}
