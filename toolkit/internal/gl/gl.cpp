#include "toolkit/internal/gl/gl.h"

#include <dlfcn.h>

#include <cctype>
#include <optional>

#include <fmt/format.h>

#include "base/panic.h"
#include "base/quote.h"
#include "base/strings.h"

namespace vetra::internal::gl {

namespace {

// The libraries tried, in this order. Every one that opens is asked for each name, in the
// order opened; RTLD_NOW alone keeps their symbols local to the table.
constexpr const char* kLibraries[] = {"libGLESv2.so.3.0", "libGLESv2.so.2"};

struct Loader {
  std::vector<void*> libs;

  void* lookup(const std::string& name) const {
    for (void* lib : libs) {
      if (void* p = dlsym(lib, name.c_str())) return p;
    }
    return nullptr;
  }

  template <typename T>
  void lookup(T& field, const std::string& name) const {
    field = reinterpret_cast<T>(lookup(name));
  }
};

// A log without surrounding white space.
std::string trimmed(const std::string& s) { return std::string(base::TrimSpace(s)); }

// The text up to GL's terminating NUL, or all of it when GL wrote none.
std::string untilNUL(const std::vector<char>& buf) {
  std::string s(buf.begin(), buf.end());
  if (auto nul = s.find('\0'); nul != std::string::npos) s.resize(nul);
  return s;
}

}  // namespace

base::Result<std::unique_ptr<Functions>> NewFunctions(Context ctx, bool forceES) {
  (void)forceES;
  if (ctx != nullptr) base::panic("non-nil context");
  auto f = std::make_unique<Functions>();
  TRY(f->load());
  return f;
}

base::Status Functions::load() {
  Loader l;
  for (const char* name : kLibraries) {
    if (void* lib = dlopen(std::string(name).c_str(), RTLD_NOW)) l.libs.push_back(lib);
  }
  if (l.libs.empty()) {
    std::string tried;
    for (const char* name : kLibraries) {
      if (!tried.empty()) tried += ' ';
      tried += base::Quote(name);
    }
    return base::Fail(fmt::format("gl: no OpenGL implementation could be loaded (tried [{}])", tried));
  }

  // A missing required entry point is reported by the last one missing; loading goes on so
  // that the table is filled as far as the library allows.
  std::optional<base::Error> pending;
  auto must = [&](auto& field, const char* name) {
    l.lookup(field, name);
    if (field == nullptr) pending = base::Error(fmt::format("gl: failed to load symbol {}", base::Quote(name)));
  };
#define VETRA_GL_MUST(name) must(name, #name)
  VETRA_GL_MUST(glActiveTexture);
  VETRA_GL_MUST(glAttachShader);
  VETRA_GL_MUST(glBindAttribLocation);
  VETRA_GL_MUST(glBindBuffer);
  VETRA_GL_MUST(glBindFramebuffer);
  VETRA_GL_MUST(glBindRenderbuffer);
  VETRA_GL_MUST(glBindTexture);
  VETRA_GL_MUST(glBlendEquation);
  VETRA_GL_MUST(glBlendFuncSeparate);
  VETRA_GL_MUST(glBufferData);
  VETRA_GL_MUST(glBufferSubData);
  VETRA_GL_MUST(glCheckFramebufferStatus);
  VETRA_GL_MUST(glClear);
  VETRA_GL_MUST(glClearColor);
  VETRA_GL_MUST(glClearDepthf);
  VETRA_GL_MUST(glCompileShader);
  VETRA_GL_MUST(glCopyTexSubImage2D);
  VETRA_GL_MUST(glCreateProgram);
  VETRA_GL_MUST(glCreateShader);
  VETRA_GL_MUST(glDeleteBuffers);
  VETRA_GL_MUST(glDeleteFramebuffers);
  VETRA_GL_MUST(glDeleteProgram);
  VETRA_GL_MUST(glDeleteRenderbuffers);
  VETRA_GL_MUST(glDeleteShader);
  VETRA_GL_MUST(glDeleteTextures);
  VETRA_GL_MUST(glDepthFunc);
  VETRA_GL_MUST(glDepthMask);
  VETRA_GL_MUST(glDisable);
  VETRA_GL_MUST(glDisableVertexAttribArray);
  VETRA_GL_MUST(glDrawArrays);
  VETRA_GL_MUST(glDrawElements);
  VETRA_GL_MUST(glEnable);
  VETRA_GL_MUST(glEnableVertexAttribArray);
  VETRA_GL_MUST(glFinish);
  VETRA_GL_MUST(glFlush);
  VETRA_GL_MUST(glFramebufferRenderbuffer);
  VETRA_GL_MUST(glFramebufferTexture2D);
  VETRA_GL_MUST(glGenBuffers);
  VETRA_GL_MUST(glGenerateMipmap);
  VETRA_GL_MUST(glGenFramebuffers);
  VETRA_GL_MUST(glGenRenderbuffers);
  VETRA_GL_MUST(glGenTextures);
  VETRA_GL_MUST(glGetError);
  VETRA_GL_MUST(glGetFramebufferAttachmentParameteriv);
  VETRA_GL_MUST(glGetIntegerv);
  VETRA_GL_MUST(glGetFloatv);
  VETRA_GL_MUST(glGetProgramiv);
  VETRA_GL_MUST(glGetProgramInfoLog);
  VETRA_GL_MUST(glGetRenderbufferParameteriv);
  VETRA_GL_MUST(glGetShaderiv);
  VETRA_GL_MUST(glGetShaderInfoLog);
  VETRA_GL_MUST(glGetString);
  VETRA_GL_MUST(glGetUniformLocation);
  VETRA_GL_MUST(glGetVertexAttribiv);
  VETRA_GL_MUST(glGetVertexAttribPointerv);
  VETRA_GL_MUST(glIsEnabled);
  VETRA_GL_MUST(glLinkProgram);
  VETRA_GL_MUST(glPixelStorei);
  VETRA_GL_MUST(glReadPixels);
  VETRA_GL_MUST(glRenderbufferStorage);
  VETRA_GL_MUST(glScissor);
  VETRA_GL_MUST(glShaderSource);
  VETRA_GL_MUST(glTexImage2D);
  VETRA_GL_MUST(glTexParameteri);
  VETRA_GL_MUST(glTexSubImage2D);
  VETRA_GL_MUST(glUniform1f);
  VETRA_GL_MUST(glUniform1i);
  VETRA_GL_MUST(glUniform2f);
  VETRA_GL_MUST(glUniform3f);
  VETRA_GL_MUST(glUniform4f);
  VETRA_GL_MUST(glUseProgram);
  VETRA_GL_MUST(glVertexAttribPointer);
  VETRA_GL_MUST(glViewport);
#undef VETRA_GL_MUST

  // Optional entry points: a null stays null. The query entry points fall back to their EXT
  // names at once; invalidation falls back to glDiscardFramebufferEXT, which takes the same
  // arguments, after the others are looked up.
  auto may = [&](auto& field, const char* name, const char* fallback = nullptr) {
    l.lookup(field, name);
    if (field == nullptr && fallback != nullptr) l.lookup(field, fallback);
  };
  may(glBindBufferBase, "glBindBufferBase");
  may(glBindVertexArray, "glBindVertexArray");
  may(glGetIntegeri_v, "glGetIntegeri_v");
  may(glGetUniformBlockIndex, "glGetUniformBlockIndex");
  may(glUniformBlockBinding, "glUniformBlockBinding");
  may(glInvalidateFramebuffer, "glInvalidateFramebuffer");
  may(glGetStringi, "glGetStringi");
  if (glInvalidateFramebuffer == nullptr) l.lookup(glInvalidateFramebuffer, "glDiscardFramebufferEXT");
  may(glBeginQuery, "glBeginQuery", "glBeginQueryEXT");
  may(glDeleteQueries, "glDeleteQueries", "glDeleteQueriesEXT");
  may(glEndQuery, "glEndQuery", "glEndQueryEXT");
  may(glGenQueries, "glGenQueries", "glGenQueriesEXT");
  may(glGetQueryObjectuiv, "glGetQueryObjectuiv", "glGetQueryObjectuivEXT");
  may(glDeleteVertexArrays, "glDeleteVertexArrays");
  may(glGenVertexArrays, "glGenVertexArrays");
  may(glMemoryBarrier, "glMemoryBarrier");
  may(glDispatchCompute, "glDispatchCompute");
  may(glMapBufferRange, "glMapBufferRange");
  may(glUnmapBuffer, "glUnmapBuffer");
  may(glBindImageTexture, "glBindImageTexture");
  may(glTexStorage2D, "glTexStorage2D");
  may(glBlitFramebuffer, "glBlitFramebuffer");
  may(glGetProgramBinary, "glGetProgramBinary");

  // The libraries stay open: the table's addresses point into them.
  if (pending) return base::Fail(*pending);
  return base::Ok();
}

void Functions::BindAttribLocation(Program p, int index, std::string_view name) {
  std::string n(name);
  glBindAttribLocation(p.V, GLuint(index), n.c_str());
}

std::string Functions::GetProgramInfoLog(Program p) {
  int n = GetProgrami(p, GL_INFO_LOG_LENGTH);
  if (n <= 0) return {};
  std::vector<char> buf(static_cast<size_t>(n));
  glGetProgramInfoLog(p.V, n, nullptr, buf.data());
  return untilNUL(buf);
}

std::string Functions::GetShaderInfoLog(Shader s) {
  int n = GetShaderi(s, GL_INFO_LOG_LENGTH);
  if (n <= 0) return {};
  std::vector<char> buf(static_cast<size_t>(n));
  glGetShaderInfoLog(s.V, n, nullptr, buf.data());
  return untilNUL(buf);
}

std::string Functions::GetString(Enum name) {
  const GLubyte* s = glGetString(name);
  if (s == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(s));
}

Uniform Functions::GetUniformLocation(Program p, std::string_view name) {
  std::string n(name);
  return {glGetUniformLocation(p.V, n.c_str())};
}

base::Result<Shader> CreateShader(Functions& f, Enum type, std::string_view src) {
  Shader s = f.CreateShader(type);
  if (!s.Valid()) return base::Fail("glCreateShader failed");
  f.ShaderSource(s, src);
  f.CompileShader(s);
  if (f.GetShaderi(s, GL_COMPILE_STATUS) == 0) {
    std::string log = f.GetShaderInfoLog(s);
    f.DeleteShader(s);
    return base::Fail(fmt::format("shader compilation failed: {}", trimmed(log)));
  }
  return s;
}

base::Result<Program> CreateProgram(Functions& f, std::string_view vertexSrc, std::string_view fragmentSrc,
                                    const std::vector<std::string>& attribs) {
  TRY_ASSIGN(Shader vs, CreateShader(f, GL_VERTEX_SHADER, vertexSrc));
  auto fsr = CreateShader(f, GL_FRAGMENT_SHADER, fragmentSrc);
  if (!fsr) {
    f.DeleteShader(vs);
    return base::Fail(fsr.error());
  }
  Shader fs = *fsr;
  auto done = [&] {
    f.DeleteShader(fs);
    f.DeleteShader(vs);
  };
  Program p = f.CreateProgram();
  if (!p.Valid()) {
    done();
    return base::Fail("glCreateProgram failed");
  }
  f.AttachShader(p, vs);
  f.AttachShader(p, fs);
  for (size_t i = 0; i < attribs.size(); i++) f.BindAttribLocation(p, int(i), attribs[i]);
  f.LinkProgram(p);
  if (f.GetProgrami(p, GL_LINK_STATUS) == 0) {
    std::string log = f.GetProgramInfoLog(p);
    f.DeleteProgram(p);
    done();
    return base::Fail(fmt::format("program link failed: {}", trimmed(log)));
  }
  done();
  return p;
}

namespace {

// A small scanner for the three version forms: a blank in a form needs one or more blanks in
// the text; a number skips blanks, takes an optional sign and at least one digit.
struct Scanner {
  std::string_view s;
  size_t i = 0;

  static bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

  bool literal(std::string_view form) {
    for (size_t k = 0; k < form.size(); k++) {
      if (form[k] == ' ') {
        if (i >= s.size() || !blank(s[i])) return false;
        while (i < s.size() && blank(s[i])) i++;
      } else {
        if (i >= s.size() || s[i] != form[k]) return false;
        i++;
      }
    }
    return true;
  }

  bool number(int& out) {
    while (i < s.size() && blank(s[i])) i++;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      neg = s[i] == '-';
      i++;
    }
    size_t start = i;
    long long v = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
      if (v < 1'000'000'000) v = v * 10 + (s[i] - '0');
      i++;
    }
    if (i == start) return false;
    out = int(neg ? -v : v);
    return true;
  }

  // prefix, then %d.%d
  bool form(std::string_view prefix, int& major, int& minor) {
    i = 0;
    if (!literal(prefix)) return false;
    if (!number(major)) return false;
    if (i >= s.size() || s[i] != '.') return false;
    i++;
    return number(minor);
  }
};

}  // namespace

bool SoftwareRenderer(std::string_view renderer) {
  std::string r(renderer);
  for (char& c : r) c = char(std::tolower(static_cast<unsigned char>(c)));
  for (const char* name : {"llvmpipe", "softpipe", "swrast"}) {
    if (r.find(name) != std::string::npos) return true;
  }
  return false;
}

base::Result<Version> ParseGLVersion(std::string_view version) {
  Scanner sc{version};
  Version v;
  if (sc.form("OpenGL ES ", v.Major, v.Minor)) {
    v.ES = true;
    return v;
  }
  if (sc.form("WebGL ", v.Major, v.Minor)) {
    v.Major++;
    v.ES = true;
    return v;
  }
  if (sc.form("", v.Major, v.Minor)) return v;
  return base::Fail(fmt::format("failed to parse OpenGL ES version ({})", version));
}

}  // namespace vetra::internal::gl
