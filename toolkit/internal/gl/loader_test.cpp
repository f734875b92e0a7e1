// The loader against stand-in libraries. The dynamic loader reads LD_LIBRARY_PATH (and
// LD_AUDIT) only when a process starts, so each case runs a child process with the variable
// pointing at one stub's folder; the child reports what it loaded on stdout.
#include "toolkit/internal/gl/gl.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace vetra::internal::gl {
namespace {

// Runs the child with LD_LIBRARY_PATH at the stub folder (none: the system's libraries), and
// with every OpenGL ES library hidden when hide is set. Returns its standard output.
std::string runChild(const std::string& folder, bool hide = false) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; e++) {
    std::string v(*e);
    if (v.rfind("LD_LIBRARY_PATH=", 0) == 0 || v.rfind("LD_AUDIT=", 0) == 0) continue;
    env.push_back(v);
  }
  if (!folder.empty()) env.push_back(std::string("LD_LIBRARY_PATH=") + VETRA_GL_STUBS + "/" + folder);
  if (hide) env.push_back(std::string("LD_AUDIT=") + VETRA_GL_NO_GLES_AUDIT);
  std::vector<char*> envp;
  for (auto& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);

  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::string path = VETRA_GL_LOADER_CHILD;
  char* argv[] = {path.data(), nullptr};
  pid_t pid;
  int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return "spawn failed";
  }
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += "child failed\n";
  return out;
}

TEST(Loader, MissingRequiredEntryPointsNameTheLastOne) {
  EXPECT_EQ(runChild("missing"), "error: gl: failed to load symbol \"glViewport\"\n");
}

TEST(Loader, ExtensionFallbacks) {
  EXPECT_EQ(runChild("ext"),
            "loaded\n"
            "invalidate set\n"
            "queries set\n"
            "glDiscardFramebufferEXT 0x8d40 1 0x8ce0\n"
            "glViewport 1 2 3 4 from ext/libGLESv2.so.2\n"
            "glClear 0x4000 from ext/libGLESv2.so.2\n");
}

TEST(Loader, NeitherInvalidationEntryPoint) {
  EXPECT_EQ(runChild("plain"),
            "loaded\n"
            "invalidate null\n"
            "queries null\n"
            "glViewport 1 2 3 4 from plain/libGLESv2.so.2\n"
            "glClear 0x4000 from plain/libGLESv2.so.2\n");
}

TEST(Loader, FirstLibraryWinsForTheNamesItHas) {
  EXPECT_EQ(runChild("both"),
            "loaded\n"
            "invalidate null\n"
            "queries null\n"
            "glViewport 1 2 3 4 from both/libGLESv2.so.3.0\n"
            "glClear 0x4000 from both/libGLESv2.so.2\n");
}

TEST(Loader, NoLibrary) {
  EXPECT_EQ(runChild("", true),
            "error: gl: no OpenGL implementation could be loaded (tried [\"libGLESv2.so.3.0\" \"libGLESv2.so.2\"])\n");
}

TEST(Loader, SystemLibrary) {
  std::string out = runChild("");
  EXPECT_EQ(out.rfind("loaded\ninvalidate set\nqueries set\n", 0), 0u) << out;
}

}  // namespace
}  // namespace vetra::internal::gl
