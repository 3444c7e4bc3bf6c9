/* readdir_scan DIR: the least a work list needs: one pass of readdir over
 * DIR, a stat of each name ending in .zip in any case (and of nothing
 * else), and its name and modification time printed as find's
 * -printf '%f\n%T@\n' would. */
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: readdir_scan DIR\n");
    return 2;
  }
  DIR *d = opendir(argv[1]);
  if (d == NULL) {
    perror(argv[1]);
    return 1;
  }
  static char out[1 << 16];
  setvbuf(stdout, out, _IOFBF, sizeof out);
  struct dirent *e;
  while ((e = readdir(d)) != NULL) {
    size_t n = strlen(e->d_name);
    if (n < 5 || strcasecmp(e->d_name + n - 4, ".zip") != 0) continue;
    struct stat st;
    if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
      continue;
    printf("%s\n%ld\n", e->d_name, (long)st.st_mtime);
  }
  closedir(d);
  return 0;
}
