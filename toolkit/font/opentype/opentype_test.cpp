#include "toolkit/font/opentype/opentype.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vetra::font::opentype {
namespace {

using Bytes = std::vector<std::byte>;

const char* const kRoboto = "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf";
const char* const kRobotoBold = "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Bold.ttf";
const char* const kMono = "/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Italic.ttf";
const char* const kCJK = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
const char* const kEmoji = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";

Bytes ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Bytes out(chars.size());
  std::memcpy(out.data(), chars.data(), chars.size());
  return out;
}

uint32_t Get32(const Bytes& b, size_t at) {
  return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | uint32_t(b[at + 3]);
}
uint16_t Get16(const Bytes& b, size_t at) { return uint16_t((uint32_t(b[at]) << 8) | uint32_t(b[at + 1])); }
void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = std::byte(v >> (24 - 8 * i));
}
void Put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = std::byte(v >> 8);
  b[at + 1] = std::byte(v);
}

// Offset of a table of a single sfnt file, or 0.
size_t TableOffset(const Bytes& font, const char* tag) {
  uint16_t n = Get16(font, 4);
  for (uint16_t i = 0; i < n; ++i) {
    size_t rec = 12 + 16 * size_t(i);
    if (std::memcmp(&font[rec], tag, 4) == 0) return Get32(font, rec + 8);
  }
  return 0;
}

Bytes WithWeightClass(Bytes font, uint16_t weight) {
  size_t os2 = TableOffset(font, "OS/2");
  EXPECT_NE(os2, 0u);
  Put16(font, os2 + 4, weight);
  return font;
}

// A collection of the given single fonts: a 'ttcf' header, then each font with its table
// offsets moved to where the font now sits.
Bytes MakeCollection(const std::vector<Bytes>& fonts) {
  size_t header = 12 + 4 * fonts.size();
  Bytes out(header);
  Put32(out, 0, 0x74746366);  // 'ttcf'
  Put32(out, 4, 0x00010000);
  Put32(out, 8, uint32_t(fonts.size()));
  for (size_t i = 0; i < fonts.size(); ++i) {
    while (out.size() % 4) out.push_back(std::byte(0));
    size_t base = out.size();
    Put32(out, 12 + 4 * i, uint32_t(base));
    Bytes f = fonts[i];
    if (Get32(f, 0) == 0x00010000) {
      uint16_t n = Get16(f, 4);
      for (uint16_t t = 0; t < n; ++t) Put32(f, 12 + 16 * size_t(t) + 8, Get32(f, 12 + 16 * size_t(t) + 8) + uint32_t(base));
    }
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

TEST(OpenType, DescribesFontsFromTheirTables) {
  auto regular = ParseCollection(ReadFile(kRoboto));
  ASSERT_TRUE(regular) << regular.error().Message();
  ASSERT_EQ(regular->size(), 1u);  // a plain file is a list of one
  EXPECT_EQ((*regular)[0].Font, (font::Font{"Roboto", Regular, Normal}));

  auto bold = Parse(ReadFile(kRobotoBold));
  ASSERT_TRUE(bold) << bold.error().Message();
  EXPECT_EQ(bold->Font(), (font::Font{"Roboto", Regular, Bold}));
  auto italic = Parse(ReadFile(kMono));
  ASSERT_TRUE(italic);
  EXPECT_EQ(italic->Font(), (font::Font{"JetBrains Mono", Italic, Normal}));

  // Only exact weight classes map; there is no rounding.
  struct Case {
    uint16_t weightClass;
    Weight want;
  } cases[] = {{450, Normal}, {600, SemiBold}, {350, Normal}, {100, Thin}, {900, Black}, {800, ExtraBold}};
  for (const Case& c : cases) {
    auto f = Parse(WithWeightClass(ReadFile(kRoboto), c.weightClass));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->Font().Weight, c.want) << c.weightClass;
  }
}

TEST(OpenType, FaceObjectsAreFreshButShareTheParsedFont) {
  auto f = Parse(ReadFile(kRoboto));
  ASSERT_TRUE(f);
  auto a = f->Face_(), b = f->Face_();
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(a->Data().get(), b->Data().get());
  EXPECT_TRUE(a->HasRune(U'A'));
  EXPECT_FALSE(a->HasRune(U'中'));
  Face copy = *f;
  EXPECT_EQ(copy.Face_()->Data().get(), a->Data().get());
}

TEST(OpenType, Collections) {
  auto cjk = ParseCollection(ReadFile(kCJK));
  ASSERT_TRUE(cjk) << cjk.error().Message();
  ASSERT_GT(cjk->size(), 1u);
  EXPECT_EQ((*cjk)[0].Font.Typeface.rfind("Noto Sans CJK", 0), 0u) << (*cjk)[0].Font.Typeface;
  EXPECT_NE((*cjk)[0].Face, (*cjk)[1].Face);

  auto three = ParseCollection(MakeCollection({ReadFile(kRoboto), ReadFile(kRobotoBold), ReadFile(kMono)}));
  ASSERT_TRUE(three) << three.error().Message();
  ASSERT_EQ(three->size(), 3u);
  EXPECT_EQ((*three)[1].Font.Weight, Bold);
  EXPECT_EQ((*three)[2].Font.Typeface, "JetBrains Mono");

  // A damaged second member fails the whole collection, naming the member.
  Bytes junk(4096, std::byte{0x5a});
  auto damaged = ParseCollection(MakeCollection({ReadFile(kRoboto), junk, ReadFile(kMono)}));
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().Message(), "reading font 1 of collection: unknown file format");
  EXPECT_EQ(damaged.error().Cause(), nullptr);

  // A collection is not a single font.
  EXPECT_FALSE(Parse(ReadFile(kCJK)));
}

// Every font file installed here, collections included.
std::vector<std::string> InstalledFonts() {
  std::vector<std::string> out;
  for (const char* dir : {"/usr/share/fonts", "/usr/share/texmf/fonts/opentype"}) {
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec)) {
      const std::string ext = e.path().extension().string();
      if (e.is_regular_file() && (ext == ".ttf" || ext == ".ttc" || ext == ".otf" || ext == ".otc")) out.push_back(e.path().string());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(OpenType, MappedCollectionsAreDescribedAsReadOnes) {
  // The mapped path reads the descriptions from the tables itself; the read path takes them
  // from the font library. They agree on every font of this system.
  const auto files = InstalledFonts();
  ASSERT_GT(files.size(), 20u);
  for (const std::string& path : files) {
    auto file = MappedFile::Open(path);
    ASSERT_TRUE(file) << file.error().Message();
    auto mapped = ParseCollection(**file);
    auto read = ParseCollection((*file)->Bytes());
    ASSERT_EQ(bool(mapped), bool(read)) << path << ": " << (mapped ? read.error() : mapped.error()).Message();
    if (!read) continue;
    ASSERT_EQ(mapped->size(), read->size()) << path;
    for (size_t i = 0; i < read->size(); i++) EXPECT_EQ((*mapped)[i].Font, (*read)[i].Font) << path << " #" << i;
  }
}

TEST(OpenType, MappedCollectionsParseOnFirstUseAndShareTheMapping) {
  auto file = MappedFile::Open(kCJK);
  ASSERT_TRUE(file) << file.error().Message();
  auto mapped = ParseCollection(**file);
  ASSERT_TRUE(mapped) << mapped.error().Message();
  ASSERT_GT(mapped->size(), 1u);
  auto* face = dynamic_cast<const Face*>((*mapped)[0].Face.get());
  auto* second = dynamic_cast<const Face*>((*mapped)[1].Face.get());
  ASSERT_TRUE(face != nullptr && second != nullptr);
  // Describing the members parsed none; a shaping face parses nothing until it is asked.
  EXPECT_FALSE(face->Data()->Parsed());
  auto shaping = face->Face_();
  EXPECT_FALSE(face->Data()->Parsed());
  EXPECT_TRUE(shaping->HasRune(U'中'));
  EXPECT_TRUE(face->Data()->Parsed());
  EXPECT_FALSE(second->Data()->Parsed());
  // The faces view the mapped bytes themselves, and keep them once the file object is gone.
  unsigned len = 0;
  hb_blob_t* blob = hb_face_reference_blob(face->Data()->HB());
  EXPECT_EQ(reinterpret_cast<const std::byte*>(hb_blob_get_data(blob, &len)), (*file)->Bytes().data());
  hb_blob_destroy(blob);
  file->reset();
  EXPECT_TRUE(face->Face_()->HasRune(U'中'));

  EXPECT_TRUE(second->Face_()->HasRune(U'中'));

  auto missing = MappedFile::Open("/nonexistent/a.ttc");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "cannot open font file \"/nonexistent/a.ttc\"");
}

TEST(OpenType, MappedCollectionsRefuseBrokenMembers) {
  auto dir = std::filesystem::temp_directory_path() / ("vetra-opentype-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto mapped = [&dir](const Bytes& bytes) {
    const std::string path = (dir / "font.ttc").string();
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    auto file = MappedFile::Open(path);
    EXPECT_TRUE(file);
    return ParseCollection(**file);
  };
  Bytes noUpem = ReadFile(kRoboto);
  Put16(noUpem, TableOffset(noUpem, "head") + 18, 0);
  struct Case {
    Bytes font;
    std::string want;
  } cases[] = {
      {MakeCollection({ReadFile(kRoboto), Bytes(4096, std::byte{0x5a}), ReadFile(kMono)}), "reading font 1 of collection: unknown file format"},
      {MakeCollection({ReadFile(kMono), noUpem}), "reading font 1 of collection: invalid units per em"},
      {Bytes(4096, std::byte{0x5a}), "unknown file format"},
  };
  for (const Case& c : cases) {
    auto got = mapped(c.font);
    ASSERT_FALSE(got) << c.want;
    EXPECT_EQ(got.error().Message(), c.want);
  }
  auto three = mapped(MakeCollection({ReadFile(kRoboto), ReadFile(kRobotoBold), ReadFile(kMono)}));
  ASSERT_TRUE(three) << three.error().Message();
  EXPECT_EQ((*three)[2].Font, (font::Font{"JetBrains Mono", Italic, Normal}));
  std::filesystem::remove_all(dir);
}

TEST(OpenType, BitmapOnlyColourFontsParse) {
  // Its glyphs are images in one bitmap strike: the font library gives it no units per em.
  auto emoji = Parse(ReadFile(kEmoji));
  ASSERT_TRUE(emoji) << emoji.error().Message();
  EXPECT_EQ(emoji->Font(), (font::Font{"Noto Color Emoji", Regular, Normal}));
  EXPECT_GT(emoji->Data()->UnitsPerEm(), 0u);
  EXPECT_TRUE(emoji->Face_()->HasRune(U'\U0001F600'));
  auto list = ParseCollection(ReadFile(kEmoji));
  ASSERT_TRUE(list) << list.error().Message();
  EXPECT_EQ(list->size(), 1u);

  // An outline font without units per em is still refused.
  Bytes broken = ReadFile(kRoboto);
  Put16(broken, TableOffset(broken, "head") + 18, 0);
  EXPECT_FALSE(Parse(broken));
}

TEST(OpenType, ErrorsOfTheFontLibraryPassUnchanged) {
  Bytes junk(4096, std::byte{0x5a});
  auto single = Parse(junk);
  ASSERT_FALSE(single);
  EXPECT_EQ(single.error().Message(), "unknown file format");
  auto coll = ParseCollection(junk);
  ASSERT_FALSE(coll);
  EXPECT_EQ(coll.error().Message(), "unknown file format");
  EXPECT_FALSE(ParseCollection({}));
}

}  // namespace
}  // namespace vetra::font::opentype
