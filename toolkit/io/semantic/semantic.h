// Semantic descriptions of the current clip area, for accessibility: a label, a description,
// the widget class and whether it is enabled.
//
//   semantic::Button.Add(ops);                 // OpSemanticClass 1
//   semantic::LabelOp{"保存"}.Add(ops);
//   semantic::EnabledOp{false}.Add(ops);
#pragma once

#include <string>
#include <string_view>

#include "toolkit/io/event/bits.h"
#include "toolkit/op/op.h"

namespace vetra::io::semantic {

// The text is copied into the list.
struct LabelOp {
  std::string_view Text;
  void Add(op::Ops& o) const;
};

struct DescriptionOp {
  std::string_view Text;
  void Add(op::Ops& o) const;
};

// The class of a widget.
struct ClassOp : event::Value<ClassOp, int> {
  using Value::Value;
  // Writes OpSemanticClass with the low byte of the class.
  void Add(op::Ops& o) const;
  // "Unknown", "Button", ...; another value stops the program with "invalid ClassOp".
  std::string String() const;
};
inline constexpr ClassOp Unknown{0}, Button{1}, CheckBox{2}, Editor{3}, RadioButton{4}, Switch{5};

struct EnabledOp {
  bool Enabled = true;
  void Add(op::Ops& o) const;
};

}  // namespace vetra::io::semantic
