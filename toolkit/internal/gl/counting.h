// Counting shims for a Functions table, for tests and benchmarks that check how many GL calls
// a piece of code issues. The counter replaces every non-null pointer of the table by a shim
// that counts the call and forwards it to the real entry point, and puts the real pointers
// back when it goes.
//
//   gl::CallCounter calls(*f);
//   backend.DrawArrays(0, 4);
//   EXPECT_EQ(calls.Of("glUseProgram"), 0);
//   calls.Total();   // every call since construction or the last Reset
//
// The counts live in static storage: one counter per process at a time, on the GL thread.
#pragma once

#include <array>
#include <string_view>

#include "base/panic.h"
#include "toolkit/internal/gl/gl.h"

namespace vetra::internal::gl {

namespace counting {

enum class Entry {
#define VETRA_GL_COUNT_ENUM(name, type) name,
  VETRA_GL_ENTRY_POINTS(VETRA_GL_COUNT_ENUM)
#undef VETRA_GL_COUNT_ENUM
      kCount
};

inline constexpr std::string_view kNames[] = {
#define VETRA_GL_COUNT_NAME(name, type) #name,
    VETRA_GL_ENTRY_POINTS(VETRA_GL_COUNT_NAME)
#undef VETRA_GL_COUNT_NAME
};

inline std::array<long, size_t(Entry::kCount)> counts{};
inline bool installed = false;

template <Entry E, typename PFN>
struct Shim;
template <Entry E, typename R, typename... A>
struct Shim<E, R (*)(A...)> {
  static inline R (*real)(A...) = nullptr;
  static R call(A... a) {
    counts[size_t(E)]++;
    return real(a...);
  }
};

}  // namespace counting

class CallCounter {
 public:
  explicit CallCounter(Functions& f) : f_(f) {
    if (counting::installed) base::panic("CallCounter: one counter at a time");
    counting::installed = true;
    Reset();
#define VETRA_GL_COUNT_INSTALL(name, type)                              \
  if (f_.name != nullptr) {                                             \
    counting::Shim<counting::Entry::name, type>::real = f_.name;        \
    f_.name = &counting::Shim<counting::Entry::name, type>::call;       \
  }
    VETRA_GL_ENTRY_POINTS(VETRA_GL_COUNT_INSTALL)
#undef VETRA_GL_COUNT_INSTALL
  }
  ~CallCounter() {
#define VETRA_GL_COUNT_RESTORE(name, type)                                  \
  if (f_.name == &counting::Shim<counting::Entry::name, type>::call) {      \
    f_.name = counting::Shim<counting::Entry::name, type>::real;            \
  }
    VETRA_GL_ENTRY_POINTS(VETRA_GL_COUNT_RESTORE)
#undef VETRA_GL_COUNT_RESTORE
    counting::installed = false;
  }
  CallCounter(const CallCounter&) = delete;
  CallCounter& operator=(const CallCounter&) = delete;

  void Reset() { counting::counts.fill(0); }

  long Total() const {
    long n = 0;
    for (long c : counting::counts) n += c;
    return n;
  }

  // Calls of one entry point, by its field name ("glUseProgram").
  long Of(std::string_view entryPoint) const {
    for (size_t i = 0; i < size_t(counting::Entry::kCount); i++) {
      if (counting::kNames[i] == entryPoint) return counting::counts[i];
    }
    base::panic("CallCounter: unknown entry point");
  }

 private:
  Functions& f_;
};

}  // namespace vetra::internal::gl
