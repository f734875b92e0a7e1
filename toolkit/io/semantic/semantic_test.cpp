#include "toolkit/io/semantic/semantic.h"

#include <gtest/gtest.h>

#include "toolkit/internal/ops/optest.h"

namespace vetra::io::semantic {
namespace {

namespace iops = internal::ops;

TEST(Semantic, OpsAndStrings) {
  op::Ops o;
  Button.Add(o);
  ClassOp(0x105).Add(o);  // the low byte
  LabelOp{"保存"}.Add(o);
  DescriptionOp{"显示密码"}.Add(o);
  EnabledOp{false}.Add(o);
  EnabledOp{}.Add(o);
  EXPECT_EQ(iops::ReadTypes(&o.Internal),
            (std::vector<int>{iops::OpSemanticClass, iops::OpSemanticClass, iops::OpSemanticLabel,
                              iops::OpSemanticDesc, iops::OpSemanticEnabled, iops::OpSemanticEnabled}));
  iops::Reader r;
  r.Reset(&o.Internal);
  std::vector<std::string> texts;
  std::vector<int> bytes;
  while (auto op = r.Decode()) {
    if (op->Refs.size() == 1) texts.emplace_back(op->String(0));
    else bytes.push_back(op->Data[1]);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"保存", "显示密码"}));
  EXPECT_EQ(bytes, (std::vector<int>{1, 5, 0, 1}));
  EXPECT_EQ(RadioButton.String(), "RadioButton");
  EXPECT_EQ(Switch.String(), "Switch");
  EXPECT_DEATH(ClassOp(6).String(), "invalid ClassOp");
}

}  // namespace
}  // namespace vetra::io::semantic
