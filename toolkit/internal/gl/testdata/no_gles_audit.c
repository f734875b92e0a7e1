/* A dynamic-loader auditor that hides every OpenGL ES library: each search for a name that
 * holds "libGLESv2" comes back empty, so dlopen of it fails as on a machine without one. */
#include <link.h>
#include <stddef.h>
#include <string.h>

unsigned int la_version(unsigned int version) { return version; }

char* la_objsearch(const char* name, uintptr_t* cookie, unsigned int flag) {
  (void)cookie;
  (void)flag;
  return strstr(name, "libGLESv2") != NULL ? NULL : (char*)name;
}
