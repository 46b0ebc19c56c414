// scenejobs binding: the two block routines compilers may emit calls to.
// Only the shipped artefacts link this file; sanitizer builds use the C library's.
// Built with loop-idiom recognition off, so these loops never become calls to themselves.
#include <stddef.h>

extern "C" {

__attribute__((visibility("hidden"))) void* memcpy(void* destination, const void* source, size_t size) {
  unsigned char* d = static_cast<unsigned char*>(destination);
  const unsigned char* s = static_cast<const unsigned char*>(source);
  for (size_t i = 0; i < size; ++i) d[i] = s[i];
  return destination;
}

__attribute__((visibility("hidden"))) void* memset(void* destination, int value, size_t size) {
  unsigned char* d = static_cast<unsigned char*>(destination);
  for (size_t i = 0; i < size; ++i) d[i] = static_cast<unsigned char>(value);
  return destination;
}

}
