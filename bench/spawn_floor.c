/* spawn_floor N PROGRAM [ARG...]: starts PROGRAM N times with posix_spawn,
 * one at a time, waiting for each: the least any program pays to run N
 * children. */
#include <errno.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

extern char **environ;

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: spawn_floor N PROGRAM [ARG...]\n");
    return 2;
  }
  long n = strtol(argv[1], NULL, 10);
  for (long i = 0; i < n; ++i) {
    pid_t pid;
    int rc = posix_spawn(&pid, argv[2], NULL, NULL, argv + 2, environ);
    if (rc != 0) {
      fprintf(stderr, "spawn_floor: cannot start %s (error %d)\n", argv[2], rc);
      return 1;
    }
    int status;
    while (waitpid(pid, &status, 0) < 0)
      if (errno != EINTR) return 1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
  }
  return 0;
}
