#include "toolkit/app/internal/xkb/xkb.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vetra::app::xkb {
namespace {

namespace key = io::key;
using io::input::Event;

// Evdev key codes plus 8, as xkb numbers them.
constexpr uint32_t kA = 38, kE = 26, kQ = 24, kApostrophe = 48, kReturn = 36, kKPEnter = 104, kKP5 = 84,
                   kNumLock = 77, kCapsLock = 66, kLShift = 50, kLCtrl = 37, kRAlt = 108, kTab = 23;

// Sets environment variables for one test and puts the old values back.
class Env {
 public:
  void Set(const char* name, std::optional<std::string> value) {
    const char* old = std::getenv(name);
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }
  ~Env() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) setenv(it->first, it->second->c_str(), 1);
      else unsetenv(it->first);
    }
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

void useLocale(Env& env, const char* lang) {
  env.Set("LC_ALL", std::nullopt);
  env.Set("LC_CTYPE", std::nullopt);
  env.Set("LANG", lang);
  env.Set("XCOMPOSEFILE", std::nullopt);
}

// Events as short texts, so that a mismatch prints readably.
std::vector<std::string> dump(const std::vector<Event>& evs) {
  std::vector<std::string> out;
  for (const auto& e : evs) {
    if (auto* k = std::get_if<key::Event>(&e)) {
      out.push_back("key " + k->Name + " [" + k->Modifiers.String() + "] " + k->State.String());
    } else if (auto* t = std::get_if<key::EditEvent>(&e)) {
      out.push_back("edit " + t->Text + (t->Range == key::Range{} ? "" : " (range)"));
    } else {
      out.push_back("other");
    }
  }
  return out;
}

std::vector<std::string> keyAndText(std::string name, key::Modifiers m, std::optional<std::string> text) {
  std::vector<Event> v{key::Event{.Name = std::move(name), .Modifiers = m, .State = key::Press}};
  if (text) v.push_back(key::EditEvent{.Range = {}, .Text = *text});
  return dump(v);
}

// A context with the evdev/pc105/us/intl keymap; state is the context's own, kept for driving
// modifier keys the way the server's keyboard would.
struct Keyboard {
  std::unique_ptr<Context> ctx;
  xkb_state* state = nullptr;

  static Keyboard Make() {
    Keyboard k;
    auto c = Context::New();
    EXPECT_TRUE(c.has_value()) << c.error().Message();
    if (!c) return k;
    k.ctx = std::move(*c);
    xkb_rule_names names{.rules = "evdev", .model = "pc105", .layout = "us", .variant = "intl", .options = nullptr};
    xkb_keymap* km = xkb_keymap_new_from_names(k.ctx->Ctx, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    EXPECT_NE(km, nullptr);
    k.state = xkb_state_new(km);
    k.ctx->SetKeymap(km, k.state);
    return k;
  }
  void Down(uint32_t code) { xkb_state_update_key(state, code, XKB_KEY_DOWN); }
  void Up(uint32_t code) { xkb_state_update_key(state, code, XKB_KEY_UP); }
  void Tap(uint32_t code) {
    Down(code);
    Up(code);
  }
  std::vector<std::string> Press(uint32_t code) { return dump(ctx->DispatchKey(code, key::Press).Events); }
};

TEST(XKB, KeysModifiersAndText) {
  Env env;
  useLocale(env, "en_US.UTF-8");
  auto k = Keyboard::Make();
  ASSERT_TRUE(k.ctx);

  k.Down(kLShift);
  EXPECT_EQ(k.Press(kA), keyAndText("A", key::ModShift, "A"));
  // The back-tab key that Shift+Tab gives.
  EXPECT_EQ(k.Press(kTab), keyAndText("Tab", key::ModShift, std::nullopt));
  k.Up(kLShift);

  k.Down(kLCtrl);
  EXPECT_EQ(k.Press(kA), keyAndText("A", key::ModCtrl, std::nullopt));
  k.Up(kLCtrl);

  // AltGr is neither Ctrl, Alt nor Super: its text stays.
  k.Down(kRAlt);
  EXPECT_EQ(k.Press(kQ), std::vector<std::string>{"edit ä"});
  k.Up(kRAlt);

  EXPECT_EQ(k.Press(kReturn), keyAndText("⏎", {}, std::nullopt));
  EXPECT_EQ(k.Press(kKPEnter), keyAndText("⌤", {}, std::nullopt));

  // A release has its key event and never text.
  EXPECT_EQ(dump(k.ctx->DispatchKey(kA, key::Release).Events), std::vector<std::string>{"key A [] Release"});

  // Keypad 5: a digit with Num Lock, Begin (Home) without.
  k.Tap(kNumLock);
  EXPECT_EQ(k.Press(kKP5), keyAndText("5", {}, "5"));
  k.Tap(kNumLock);
  EXPECT_EQ(k.Press(kKP5), keyAndText("⇱", {}, std::nullopt));

  // Caps Lock is not a reported modifier.
  k.Tap(kCapsLock);
  EXPECT_EQ(k.ctx->Modifiers(), key::Modifiers{});
  EXPECT_EQ(k.Press(kA), keyAndText("A", {}, "A"));

  EXPECT_TRUE(k.ctx->IsRepeatKey(kA));
  EXPECT_FALSE(k.ctx->IsRepeatKey(kLShift));
}

TEST(XKB, UpdateMaskSetsModifiers) {
  Env env;
  useLocale(env, "en_US.UTF-8");
  auto k = Keyboard::Make();
  ASSERT_TRUE(k.ctx);
  xkb_keymap* km = xkb_state_get_keymap(k.state);
  auto bit = [&](const char* name) { return uint32_t(1) << xkb_keymap_mod_get_index(km, name); };
  k.ctx->UpdateMask(bit(XKB_MOD_NAME_CTRL) | bit(XKB_MOD_NAME_ALT), 0, bit(XKB_MOD_NAME_LOGO), 0, 0, 0);
  EXPECT_EQ(k.ctx->Modifiers(), key::ModCtrl | key::ModAlt | key::ModSuper);
  k.ctx->UpdateMask(0, bit(XKB_MOD_NAME_SHIFT), 0, 0, 0, 0);
  EXPECT_EQ(k.ctx->Modifiers(), key::ModShift);
}

TEST(XKB, DeadKeyComposes) {
  Env env;
  useLocale(env, "en_US.UTF-8");
  auto k = Keyboard::Make();
  ASSERT_TRUE(k.ctx);
  EXPECT_THAT(k.Press(kApostrophe), testing::IsEmpty());
  EXPECT_EQ(k.Press(kE), keyAndText("E", {}, "é"));
  // The finished sequence was reset: the next e is plain.
  EXPECT_EQ(k.Press(kE), keyAndText("E", {}, "e"));
  // A sequence that does not exist gives no text at all.
  EXPECT_THAT(k.Press(kApostrophe), testing::IsEmpty());
  EXPECT_EQ(k.Press(kQ), keyAndText("Q", {}, std::nullopt));
}

TEST(XKB, LongComposeResultIsReadWhole) {
  Env env;
  useLocale(env, "en_US.UTF-8");
  auto dir = std::filesystem::path(testing::TempDir()) / "xkb-compose";
  std::filesystem::create_directories(dir);
  const std::string longText = "ééééééééééééééééééééééééééééééééééééééé€";
  {
    std::ofstream f(dir / "Compose");
    f << "<dead_acute> <e> : \"" << longText << "\"\n";
  }
  env.Set("XCOMPOSEFILE", (dir / "Compose").string());
  auto k = Keyboard::Make();
  ASSERT_TRUE(k.ctx);
  EXPECT_THAT(k.Press(kApostrophe), testing::IsEmpty());
  EXPECT_EQ(k.Press(kE), keyAndText("E", {}, longText));
}

TEST(XKB, LocaleWithoutComposeTableRunsWithoutCompose) {
  Env env;
  auto empty = std::filesystem::path(testing::TempDir()) / "xkb-empty-home";
  std::filesystem::create_directories(empty);
  env.Set("LC_ALL", "xx_XX.UTF-8");
  env.Set("HOME", empty.string());
  env.Set("XDG_CONFIG_HOME", empty.string());
  env.Set("XCOMPOSEFILE", std::nullopt);
  testing::internal::CaptureStderr();
  auto k = Keyboard::Make();
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(k.ctx);
  // xkbcommon may log its own lines; ours is exactly one.
  size_t ours = 0;
  for (size_t at = 0; (at = log.find("newXKB: ", at)) != std::string::npos; ++at) ++ours;
  EXPECT_EQ(ours, 1u) << log;
  EXPECT_THAT(k.Press(kApostrophe), testing::IsEmpty());
  EXPECT_EQ(k.Press(kE), keyAndText("E", {}, "e"));
}

TEST(XKB, NothingWithoutKeymap) {
  Env env;
  useLocale(env, "en_US.UTF-8");
  auto c = Context::New();
  ASSERT_TRUE(c.has_value());
  auto r = (*c)->DispatchKey(kA, key::Press);
  EXPECT_EQ(r.Sym, uint32_t(XKB_KEY_NoSymbol));
  EXPECT_THAT(r.Events, testing::IsEmpty());
  EXPECT_EQ((*c)->Modifiers(), key::Modifiers{});
  EXPECT_FALSE((*c)->IsRepeatKey(kA));
  (*c)->Destroy();
  EXPECT_EQ((*c)->Ctx, nullptr);
  (*c)->Destroy();  // a second release is harmless
}

int memfdWith(const std::string& bytes, size_t fileSize) {
  int fd = memfd_create("keymap", MFD_CLOEXEC);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(ftruncate(fd, off_t(fileSize)), 0);
  EXPECT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
  return fd;
}

// The keymap text a compositor would send: zero-terminated, in a memfd.
std::string usKeymapText(xkb_context* ctx) {
  xkb_rule_names names{.rules = "evdev", .model = "pc105", .layout = "us", .variant = nullptr, .options = nullptr};
  xkb_keymap* km = xkb_keymap_new_from_names(ctx, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  char* s = xkb_keymap_get_as_string(km, XKB_KEYMAP_FORMAT_TEXT_V1);
  std::string text(s, strlen(s) + 1);
  free(s);
  xkb_keymap_unref(km);
  return text;
}

TEST(XKB, LoadKeymapFromDescriptor) {
  Env env;
  useLocale(env, "en_US.UTF-8");
  auto c = Context::New();
  ASSERT_TRUE(c.has_value());
  Context& ctx = **c;
  const std::string text = usKeymapText(ctx.Ctx);

  int fd = memfdWith(text, text.size());
  ASSERT_TRUE(ctx.LoadKeymap(XKB_KEYMAP_FORMAT_TEXT_V1, fd, uint32_t(text.size())).has_value());
  close(fd);
  EXPECT_EQ(dump(ctx.DispatchKey(kA, key::Press).Events), keyAndText("A", {}, "a"));

  // A keymap whose only key gives the back tab at its first level: Shift is added.
  const std::string backTab = R"(xkb_keymap {
    xkb_keycodes { minimum = 8; maximum = 255; <TAB> = 23; };
    xkb_types { include "complete" };
    xkb_compat { include "complete" };
    xkb_symbols { key <TAB> { [ ISO_Left_Tab ] }; };
  };)" + std::string(1, '\0');
  fd = memfdWith(backTab, backTab.size());
  ASSERT_TRUE(ctx.LoadKeymap(XKB_KEYMAP_FORMAT_TEXT_V1, fd, uint32_t(backTab.size())).has_value());
  close(fd);
  EXPECT_EQ(dump(ctx.DispatchKey(kTab, key::Press).Events), keyAndText("Tab", key::ModShift, std::nullopt));

  struct Bad {
    const char* what;
    std::string bytes;
    size_t fileSize;
    uint32_t size;
  };
  const std::string unterminated = text.substr(0, text.size() - 1) + "x";
  const Bad bad[] = {
      {"size zero", text, text.size(), 0},
      {"size past the file's end", text, text.size(), uint32_t(text.size() + 4096)},
      {"size over 1 MiB", text, MaxKeymapSize + 2, uint32_t(MaxKeymapSize + 1)},
      {"no terminating zero", unterminated, unterminated.size(), uint32_t(unterminated.size())},
      {"not a keymap", std::string("xkb_keymap {", 13), 13, 13},
  };
  for (const auto& b : bad) {
    // Each failure also drops the keymap that was there.
    fd = memfdWith(text, text.size());
    ASSERT_TRUE(ctx.LoadKeymap(0, fd, uint32_t(text.size())).has_value());
    close(fd);
    fd = memfdWith(b.bytes, b.fileSize);
    auto r = ctx.LoadKeymap(0, fd, b.size);
    close(fd);
    ASSERT_FALSE(r.has_value()) << b.what;
    EXPECT_THAT(r.error().Message(), testing::StartsWith("newXKB: ")) << b.what;
    EXPECT_THAT(ctx.DispatchKey(kA, key::Press).Events, testing::IsEmpty()) << b.what;
  }
}

TEST(XKB, ConvertKeysym) {
  struct Case {
    xkb_keysym_t sym;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {XKB_KEY_a, "A"},          {XKB_KEY_z, "Z"},           {XKB_KEY_A, "A"},
      {XKB_KEY_exclam, "!"},     {XKB_KEY_asciitilde, "~"},  {XKB_KEY_KP_0, "0"},
      {XKB_KEY_KP_9, "9"},       {XKB_KEY_space, "Space"},   {XKB_KEY_KP_Space, "Space"},
      {XKB_KEY_KP_Tab, "Tab"},   {XKB_KEY_BackSpace, "⌫"},   {XKB_KEY_Escape, "⎋"},
      {XKB_KEY_KP_Begin, "⇱"},   {XKB_KEY_KP_End, "⇲"},      {XKB_KEY_Prior, "⇞"},
      {XKB_KEY_Next, "⇟"},       {XKB_KEY_KP_Insert, "Insert"}, {XKB_KEY_KP_Delete, "⌦"},
      {XKB_KEY_F1, "F1"},        {XKB_KEY_F12, "F12"},       {XKB_KEY_KP_F4, "F4"},
      {XKB_KEY_KP_Multiply, "*"}, {XKB_KEY_KP_Divide, "/"},  {XKB_KEY_KP_Equal, "="},
      {XKB_KEY_Shift_R, "Shift"}, {XKB_KEY_Control_L, "Ctrl"}, {XKB_KEY_Alt_R, "Alt"},
      {XKB_KEY_Super_L, "Super"},
      {XKB_KEY_KP_Prior, std::nullopt}, {XKB_KEY_KP_Next, std::nullopt}, {XKB_KEY_KP_Separator, std::nullopt},
      {XKB_KEY_Caps_Lock, std::nullopt}, {XKB_KEY_Meta_L, std::nullopt},  {XKB_KEY_Menu, std::nullopt},
      {XKB_KEY_Print, std::nullopt},     {XKB_KEY_dead_acute, std::nullopt}, {XKB_KEY_F13, std::nullopt},
      {XKB_KEY_eacute, std::nullopt},    {0x10000e9, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::convertKeysym(c.sym), c.name) << std::hex << c.sym;
}

TEST(XKB, PrintableOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"a b", "a b"},
      {"\ra\tb\n", "ab"},
      {"x\u00a0y\u2003z", "xyz"},    // spaces other than U+0020
      {"a\u200bb\u00ad", "ab"},      // format characters
      {"e\u0301\u20ac\u00bd", "e\u0301\u20ac\u00bd"},  // mark, symbol, number
      {"\x7f\xff" "ok", "ok"},       // a control character and a broken byte
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(detail::printableOnly(in), want) << in;
}

}  // namespace
}  // namespace vetra::app::xkb
