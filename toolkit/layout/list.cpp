#include "toolkit/layout/list.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "base/panic.h"
#include "toolkit/op/clip/clip.h"

namespace vetra::layout {
namespace {

constexpr int kInf = 1000000;

}  // namespace

void List::init(const Context& gtx, int n) {
  if (dir_ != none) base::panic("unfinished child");
  cs_ = gtx.Constraints;
  maxSize_ = 0;
  children_.clear();
  len_ = n;
  update(gtx);
  if (Position.First < 0) {
    Position.First = 0;
    Position.Offset = 0;
  }
  if ((ScrollToEnd && !Position.BeforeEnd) || Position.First > n) {
    Position.First = n;
    Position.Offset = 0;
  }
}

void List::update(const Context& gtx) {
  int lower = -kInf, upper = kInf;
  if (Position.First == 0) lower = Position.Offset < 0 ? 0 : -Position.Offset;
  if (Position.First + Position.Count == len_) upper = -Position.OffsetLast < 0 ? 0 : -Position.OffsetLast;
  io::pointer::ScrollRange xr, yr;
  gesture::Axis axis;
  if (ScrollAnyAxis) {
    axis = gesture::Both;
    xr = yr = {lower, upper};
  } else {
    axis = static_cast<gesture::Axis>(Axis);
    (Axis == Horizontal ? xr : yr) = {lower, upper};
  }
  int d = scroll_.Update(gtx.Metric, gtx.Source, gtx.Now, axis, xr, yr);
  scrollDelta_ = d;
  Position.Offset += d;
}

Dimensions List::Layout(const Context& gtx, int n, ListElement element) {
  init(gtx, n);
  const int crossMin = Convert(Axis, cs_.Min).Y, crossMax = Convert(Axis, cs_.Max).Y;
  Context cgtx = gtx;
  cgtx.Constraints = {Convert(Axis, {0, crossMin}), Convert(Axis, {kInf, crossMax})};
  op::MacroOp macro = op::Record(*gtx.Ops);
  int total = 0, count = 0;
  for (dir_ = next(); dir_ != none; dir_ = next()) {
    op::MacroOp child = op::Record(*gtx.Ops);
    Dimensions dims = element(cgtx, index());
    op::CallOp call = child.Stop();
    total += Convert(Axis, dims.Size).X;
    count++;
    end(dims, call);
  }
  Position.Length = count > 0 ? static_cast<int>(static_cast<int64_t>(total) * n / count) + Gap * (n - 1) : 0;
  return layout(gtx, macro);
}

List::iterationDir List::next() {
  iterationDir d = nextDir();
  if (ScrollToEnd && !Position.BeforeEnd && d == none && scrollDelta_ < 0) {
    Position.BeforeEnd = true;
    Position.Offset += scrollDelta_;
    d = nextDir();
  }
  return d;
}

List::iterationDir List::nextDir() {
  const int v = Convert(Axis, cs_.Max).X;
  const int count = static_cast<int>(children_.size());
  const int last = Position.First + count;
  if (maxSize_ - Position.Offset < v && last == len_) Position.Offset = maxSize_ - v;
  if (Position.Offset < 0 && Position.First == 0) Position.Offset = 0;
  int firstSize = 0, lastSize = 0;
  if (count > 0 && Position.First > 0) firstSize = mainSize(children_.front()) + Gap;
  if (count > 0 && last < len_) lastSize = mainSize(children_.back()) + Gap;
  if (count == len_) return none;
  if (maxSize_ - Position.Offset - lastSize < v) return forward;
  if (Position.Offset - firstSize < 0) return backward;
  return none;
}

int List::index() const {
  switch (dir_) {
    case forward: return Position.First + static_cast<int>(children_.size());
    case backward: return Position.First - 1;
    default: base::panic("Index called before Next");
  }
}

void List::end(Dimensions dims, op::CallOp call) {
  const scrollChild child{dims.Size, call};
  const int size = mainSize(child);
  if (!children_.empty()) maxSize_ += Gap;
  maxSize_ += size;
  switch (dir_) {
    case forward: children_.push_back(child); break;
    case backward:
      children_.insert(children_.begin(), child);
      Position.First--;
      Position.Offset += size + Gap;
      break;
    default: base::panic("call Next before End");
  }
  dir_ = none;
}

Dimensions List::layout(const Context& gtx, op::MacroOp macro) {
  if (dir_ != none) base::panic("unfinished child");
  const int mainMin = Convert(Axis, cs_.Min).X, mainMax = Convert(Axis, cs_.Max).X;
  const int crossMin = Convert(Axis, cs_.Min).Y, crossMax = Convert(Axis, cs_.Max).Y;

  std::optional<scrollChild> leading, trailing;
  size_t drop = 0;
  while (drop < children_.size() && Position.Offset >= mainSize(children_[drop])) {
    Position.First++;
    Position.Offset -= mainSize(children_[drop]) + Gap;
    leading = children_[drop];
    drop++;
  }
  children_.erase(children_.begin(), children_.begin() + static_cast<ptrdiff_t>(drop));

  int size = -Position.Offset, maxCross = 0;
  for (size_t i = 0; i < children_.size(); i++) {
    maxCross = std::max(maxCross, Convert(Axis, children_[i].size).Y);
    if (i > 0) size += Gap;
    size += mainSize(children_[i]);
    if (size >= mainMax) {
      if (i + 1 < children_.size()) trailing = children_[i + 1];
      children_.resize(i + 1);
      break;
    }
  }
  Position.Count = static_cast<int>(children_.size());
  Position.OffsetLast = mainMax - size;
  if (ScrollToEnd && Position.OffsetLast > 0) Position.Offset -= Position.OffsetLast;

  int pos = -Position.Offset;
  auto place = [&](const scrollChild& c) {
    const image::Point sz = Convert(Axis, c.size);
    int cross = 0;
    if (Alignment == End) {
      cross = maxCross - sz.Y;
    } else if (Alignment == Middle) {
      cross = (maxCross - sz.Y) / 2;
    }
    op::TransformStack t = op::Offset(Convert(Axis, {pos, cross})).Push(*gtx.Ops);
    c.call.Add(*gtx.Ops);
    t.Pop();
    pos += sz.X;
  };
  if (leading) {
    pos -= mainSize(*leading) + Gap;
    place(*leading);
    pos = -Position.Offset;
  }
  for (size_t i = 0; i < children_.size(); i++) {
    if (i > 0) pos += Gap;
    place(children_[i]);
  }
  if (trailing) {
    pos += Gap;
    place(*trailing);
  }

  const bool atStart = Position.First == 0 && Position.Offset <= 0;
  const bool atEnd = Position.First + Position.Count == len_ && mainMax >= pos;
  if ((atStart && scrollDelta_ < 0) || (atEnd && scrollDelta_ > 0)) scroll_.Stop();
  Position.BeforeEnd = !atEnd;

  const image::Point dims =
      Convert(Axis, {std::clamp(pos, mainMin, std::max(mainMin, mainMax)), std::clamp(maxCross, crossMin, std::max(crossMin, crossMax))});
  op::CallOp call = macro.Stop();
  auto clip = op::clip::Rect(image::Rectangle{{0, 0}, dims}).Push(*gtx.Ops);
  scroll_.Add(*gtx.Ops);
  call.Add(*gtx.Ops);
  clip.Pop();
  return {dims, 0};
}

void List::ScrollBy(float x) {
  const float whole = std::trunc(x);
  Position.First += static_cast<int>(whole);
  if (len_ > 0) {
    const double frac = static_cast<double>(x) - static_cast<double>(whole);
    Position.Offset += static_cast<int>(std::round(static_cast<double>(Position.Length) / len_ * frac));
  }
  Position.BeforeEnd = true;
}

}  // namespace vetra::layout
