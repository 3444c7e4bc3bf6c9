// With TROVEX_LIBZIP_SONAME defined the program is not linked with libzip:
// each libzip function it calls is defined here and forwards to the one
// found in the library, loaded by LibzipReady. Without it (the fuzz
// targets link libzip) there is nothing to load.
#include "archivers/libzip_lazy.h"

#include "core/archiver_exit.h"

#ifdef TROVEX_LIBZIP_SONAME
#include <dlfcn.h>
#include <zip.h>

#include <cstdlib>
#include <string>

namespace {

// Set once by LibzipReady and not closed here, so the function addresses the forwarders keep stay
// valid.
void* library = nullptr;

// Called only once LibzipReady has loaded the library; a symbol missing
// from it is a broken installation, which cannot be worked around.
void* Symbol(const char* name) {
  // Asked of the library's own handle, so the lookup finds libzip's function and not the forwarder
  // of the same name in this program, which would call itself.
  void* f = library != nullptr ? dlsym(library, name) : nullptr;
  if (f == nullptr) std::abort();
  return f;
}

}  // namespace

// Each forwarder looks its function up on its first call and keeps the address in its own static.
// The type is taken from the declaration in zip.h, so arguments that do not fit it fail to
// compile. The same token gives the name as text, so the two cannot drift apart.
#define TROVEX_LIBZIP(name) static const auto f = reinterpret_cast<decltype(&::name)>(Symbol(#name))

extern "C" {
// These definitions take the place of the library at link time and need the exact signatures of
// zip.h. A libzip function newly used elsewhere in the program needs a forwarder here too, or the
// link fails. LibzipReady must have returned true before the first call to one of them, or Symbol
// aborts.
int zip_close(zip_t* za) {
  TROVEX_LIBZIP(zip_close);
  return f(za);
}
int zip_compression_method_supported(zip_int32_t method, int compress) {
  TROVEX_LIBZIP(zip_compression_method_supported);
  return f(method, compress);
}
void zip_discard(zip_t* za) {
  TROVEX_LIBZIP(zip_discard);
  f(za);
}
int zip_error_code_system(const zip_error_t* e) {
  TROVEX_LIBZIP(zip_error_code_system);
  return f(e);
}
int zip_error_code_zip(const zip_error_t* e) {
  TROVEX_LIBZIP(zip_error_code_zip);
  return f(e);
}
void zip_error_fini(zip_error_t* e) {
  TROVEX_LIBZIP(zip_error_fini);
  f(e);
}
void zip_error_init_with_code(zip_error_t* e, int code) {
  TROVEX_LIBZIP(zip_error_init_with_code);
  f(e, code);
}
const char* zip_error_strerror(zip_error_t* e) {
  TROVEX_LIBZIP(zip_error_strerror);
  return f(e);
}
int zip_error_system_type(const zip_error_t* e) {
  TROVEX_LIBZIP(zip_error_system_type);
  return f(e);
}
int zip_fclose(zip_file_t* zf) {
  TROVEX_LIBZIP(zip_fclose);
  return f(zf);
}
zip_t* zip_fdopen(int fd, int flags, int* error) {
  TROVEX_LIBZIP(zip_fdopen);
  return f(fd, flags, error);
}
zip_int64_t zip_file_add(zip_t* za, const char* name, zip_source_t* s, zip_flags_t flags) {
  TROVEX_LIBZIP(zip_file_add);
  return f(za, name, s, flags);
}
zip_error_t* zip_file_get_error(zip_file_t* zf) {
  TROVEX_LIBZIP(zip_file_get_error);
  return f(zf);
}
int zip_file_get_external_attributes(zip_t* za, zip_uint64_t i, zip_flags_t flags,
                                     zip_uint8_t* host, zip_uint32_t* attributes) {
  TROVEX_LIBZIP(zip_file_get_external_attributes);
  return f(za, i, flags, host, attributes);
}
int zip_file_set_external_attributes(zip_t* za, zip_uint64_t i, zip_flags_t flags, zip_uint8_t host,
                                     zip_uint32_t attributes) {
  TROVEX_LIBZIP(zip_file_set_external_attributes);
  return f(za, i, flags, host, attributes);
}
zip_file_t* zip_fopen_index(zip_t* za, zip_uint64_t i, zip_flags_t flags) {
  TROVEX_LIBZIP(zip_fopen_index);
  return f(za, i, flags);
}
// Like the other forwarders, it hands libzip's result back unchanged: a count or an error value is
// for the caller to judge.
zip_int64_t zip_fread(zip_file_t* zf, void* into, zip_uint64_t size) {
  TROVEX_LIBZIP(zip_fread);
  return f(zf, into, size);
}
zip_error_t* zip_get_error(zip_t* za) {
  TROVEX_LIBZIP(zip_get_error);
  return f(za);
}
zip_int64_t zip_get_num_entries(zip_t* za, zip_flags_t flags) {
  TROVEX_LIBZIP(zip_get_num_entries);
  return f(za, flags);
}
zip_t* zip_open(const char* path, int flags, int* error) {
  TROVEX_LIBZIP(zip_open);
  return f(path, flags, error);
}
void zip_source_free(zip_source_t* s) {
  TROVEX_LIBZIP(zip_source_free);
  f(s);
}
zip_source_t* zip_source_zip(zip_t* za, zip_t* from, zip_uint64_t i, zip_flags_t flags,
                             zip_uint64_t start, zip_int64_t length) {
  TROVEX_LIBZIP(zip_source_zip);
  return f(za, from, i, flags, start, length);
}
int zip_stat_index(zip_t* za, zip_uint64_t i, zip_flags_t flags, zip_stat_t* st) {
  TROVEX_LIBZIP(zip_stat_index);
  return f(za, i, flags, st);
}
void zip_stat_init(zip_stat_t* st) {
  TROVEX_LIBZIP(zip_stat_init);
  f(st);
}
}  // extern "C"

namespace archiver {

bool LibzipReady(Problem* p) {
  // RTLD_NOW resolves the library's function references now, so an incomplete installation tends
  // to show here, where it can be reported, and not in the middle of an archive. RTLD_LOCAL keeps
  // its names out of the lookups of libraries loaded later. After a failure the pointer is still
  // null, so another call tries again.
  if (library == nullptr) library = dlopen(TROVEX_LIBZIP_SONAME, RTLD_NOW | RTLD_LOCAL);
  if (library != nullptr) return true;
  // Read straight after the failed dlopen, since a later dl call would replace the message.
  const char* why = dlerror();
  return Fail(p, kCannotWork,
              std::string("cannot load " TROVEX_LIBZIP_SONAME ": ") + (why ? why : "not found"));
}

}  // namespace archiver

#else

namespace archiver {

// The linked build cannot fail here, so the Problem is left untouched.
bool LibzipReady(Problem*) { return true; }

}  // namespace archiver

#endif
