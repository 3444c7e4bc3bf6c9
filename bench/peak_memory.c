/* peak_memory OUT PROGRAM [ARG...]: runs PROGRAM, waits for it, writes its
 * peak resident memory in KiB (the largest of it and the children it waited
 * for) to the file OUT, and ends with its exit code. A process started
 * from a large one (a Python script, say) would count the large one's
 * memory as its own; started from this small static program it counts
 * only its own. */
#include <errno.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char **environ;

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: peak_memory OUT PROGRAM [ARG...]\n");
    return 2;
  }
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[2], NULL, NULL, argv + 2, environ);
  if (rc != 0) {
    fprintf(stderr, "peak_memory: cannot start %s (error %d)\n", argv[2], rc);
    return 127;
  }
  int status;
  struct rusage usage;
  while (wait4(pid, &status, 0, &usage) < 0)
    if (errno != EINTR) return 127;
  FILE *out = fopen(argv[1], "w");
  if (out == NULL || fprintf(out, "%ld\n", usage.ru_maxrss) < 0 || fclose(out) != 0) return 127;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}
