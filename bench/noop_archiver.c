/* An archiver program that does no archiving, for timing what the cleaner
 * itself costs per archive. Called as PKZIP.EXE it makes the empty NAME.ZIP
 * that the cleaner checks for (NAME is the argument before DIR/ *.*); under
 * any other name it does nothing at all. */
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv) {
  const char *me = strrchr(argv[0], '/');
  me = me ? me + 1 : argv[0];
  if (strcmp(me, "PKZIP.EXE") != 0) return 0;
  for (int i = 2; i < argc; ++i) {
    size_t n = strlen(argv[i]);
    if (n >= 4 && strcmp(argv[i] + n - 4, "/*.*") == 0) {
      char name[4096];
      size_t base = strlen(argv[i - 1]);
      if (base + 5 > sizeof name) return 1;
      memcpy(name, argv[i - 1], base);
      memcpy(name + base, ".ZIP", 5);
      int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) return 1;
      return close(fd) == 0 ? 0 : 1;
    }
  }
  return 1;
}
