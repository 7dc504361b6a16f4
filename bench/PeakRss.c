/* qp-peak-rss FILE PROGRAM [ARG...]: runs the program and writes its peak resident memory
   (wait4's ru_maxrss, KiB) to FILE; exits with the program's status. The benchmarks start
   their processes through it: a process started straight from a large parent counts the
   parent's memory, which it shares until exec, in its own peak. */
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: qp-peak-rss FILE PROGRAM [ARG...]\n");
    return 125;
  }
  pid_t pid = fork();
  if (pid < 0) return 126;
  if (pid == 0) {
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) != pid) return 126;
  FILE* out = fopen(argv[1], "w");
  if (out) {
    fprintf(out, "%ld\n", usage.ru_maxrss);
    fclose(out);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}
