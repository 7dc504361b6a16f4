// Linked only into executables (qp_sane_cancel_guard), never into a library: the program's
// own pthread_setcanceltype, exported so that SANE backends loaded at run time bind to it.
//
// A backend's reader thread may ask for asynchronous cancellation, and the backend cancels
// it when a scan stops. A thread cancelled inside the allocator leaves the allocator's lock
// held: the next scan, or the exit, then waits on it for ever. Keeping every thread's
// cancellation deferred makes the reader stop at its next cancellation point (its write to
// the pipe), a safe place.
#include <dlfcn.h>
#include <pthread.h>

extern "C" __attribute__((used, visibility("default"))) int pthread_setcanceltype(int, int* old) {
  using SetCancelType = int (*)(int, int*);
  static const auto real = reinterpret_cast<SetCancelType>(dlsym(RTLD_NEXT, "pthread_setcanceltype"));
  return real(PTHREAD_CANCEL_DEFERRED, old);
}
