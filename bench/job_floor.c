/* job_floor THREADS [ZIP...] -- [FILE...]: the work a rebuild cannot
 * avoid, done as cheaply as libdeflate does it. Every member of each ZIP
 * is decoded with libdeflate's whole-buffer call and summed (CRC-32); each
 * FILE is read whole, summed and packed at libdeflate's level 9, as the
 * packer packs it. THREADS threads share the work, one item at a time.
 * Exits 1 when an archive does not read or a member's sum is wrong. */
#include <fcntl.h>
#include <libdeflate.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static char **zips, **files;
static int zip_count, file_count;
static atomic_int next_item, failed;

static uint32_t get16(const unsigned char *p) { return p[0] | p[1] << 8; }
static uint32_t get32(const unsigned char *p) { return get16(p) | get16(p + 2) << 16; }

static unsigned char *read_whole(const char *path, size_t *size) {
  int fd = open(path, O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    if (fd >= 0) close(fd);
    return NULL;
  }
  unsigned char *data = malloc((size_t)st.st_size + 1);
  size_t got = 0;
  while (data != NULL && got < (size_t)st.st_size) {
    ssize_t n = read(fd, data + got, (size_t)st.st_size - got);
    if (n <= 0) break;
    got += (size_t)n;
  }
  close(fd);
  *size = got;
  return data;
}

/* Every member of the zip at `path` decoded and summed. */
static int unpack(const char *path, struct libdeflate_decompressor *d) {
  size_t size = 0;
  unsigned char *z = read_whole(path, &size), *out = NULL;
  int good = z != NULL && size >= 22;
  size_t end = good ? size - 22 : 0;
  while (good && memcmp(z + end, "PK\5\6", 4) != 0)
    if (end-- == 0) good = 0;
  size_t at = good ? get32(z + end + 16) : 0;
  for (uint32_t i = 0, n = good ? get16(z + end + 10) : 0; good && i < n; ++i) {
    const unsigned char *c = z + at;
    uint32_t method = get16(c + 10), crc = get32(c + 16), packed = get32(c + 20);
    uint32_t plain = get32(c + 24), local = get32(c + 42);
    at += 46 + get16(c + 28) + get16(c + 30) + get16(c + 32);
    const unsigned char *data = z + local + 30 + get16(z + local + 26) + get16(z + local + 28);
    unsigned char *grown = realloc(out, plain + 1);
    if (grown == NULL) break;
    out = grown;
    if (method == 8) {
      good = libdeflate_deflate_decompress(d, data, packed, out, plain, NULL) == LIBDEFLATE_SUCCESS;
    } else {
      memcpy(out, data, plain);
    }
    good = good && libdeflate_crc32(0, out, plain) == crc;
  }
  free(out);
  free(z);
  return good;
}

/* The file at `path` summed and packed at level 9. */
static int pack(const char *path, struct libdeflate_compressor *c) {
  size_t size = 0;
  unsigned char *data = read_whole(path, &size);
  if (data == NULL) return 0;
  unsigned char *out = malloc(size + 1);
  volatile uint32_t crc = libdeflate_crc32(0, data, size);
  (void)crc;
  if (out != NULL && size > 1) libdeflate_deflate_compress(c, data, size, out, size - 1);
  free(out);
  free(data);
  return 1;
}

static void *work(void *unused) {
  (void)unused;
  struct libdeflate_decompressor *d = libdeflate_alloc_decompressor();
  struct libdeflate_compressor *c = libdeflate_alloc_compressor(9);
  for (int i; (i = atomic_fetch_add(&next_item, 1)) < zip_count + file_count;) {
    int good = i < zip_count ? unpack(zips[i], d) : pack(files[i - zip_count], c);
    if (!good) {
      fprintf(stderr, "job_floor: %s does not read\n",
              i < zip_count ? zips[i] : files[i - zip_count]);
      atomic_store(&failed, 1);
    }
  }
  libdeflate_free_compressor(c);
  libdeflate_free_decompressor(d);
  return NULL;
}

int main(int argc, char **argv) {
  int split = 2;
  while (split < argc && strcmp(argv[split], "--") != 0) ++split;
  int threads = argc > 1 ? atoi(argv[1]) : 0;
  if (threads < 1 || split == argc) {
    fprintf(stderr, "usage: job_floor THREADS [ZIP...] -- [FILE...]\n");
    return 2;
  }
  zips = argv + 2;
  zip_count = split - 2;
  files = argv + split + 1;
  file_count = argc - split - 1;
  pthread_t *t = calloc((size_t)threads, sizeof *t);
  for (int i = 1; i < threads; ++i) pthread_create(&t[i], NULL, work, NULL);
  work(NULL);
  for (int i = 1; i < threads; ++i) pthread_join(t[i], NULL);
  free(t);
  return atomic_load(&failed);
}
