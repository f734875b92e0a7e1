#include "pickupload/pick_upload.h"

#include <gtest/gtest.h>

namespace {

using korvel::pickupload::detail::encodePaths;

TEST(EncodePaths, EscapesOnlyControlsQuotesAndBackslashes) {
  EXPECT_EQ(encodePaths({"/home/a/x.txt", "/tmp/目录"}), "[\"/home/a/x.txt\",\"/tmp/目录\"]\n");
  EXPECT_EQ(encodePaths({"a\"b\\c\nd\x1f\te"}), "[\"a\\\"b\\\\c\\u000ad\\u001f\\u0009e\"]\n");
  // 0x7F and bytes that are not UTF-8 pass unchanged.
  EXPECT_EQ(encodePaths({std::string("x\x7f\xff\xc3", 4)}), std::string("[\"x\x7f\xff\xc3\"]\n"));
  EXPECT_EQ(encodePaths({}), "[]\n");
}

}  // namespace
