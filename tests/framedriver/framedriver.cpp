#include "tests/framedriver/framedriver.h"

#include <algorithm>

#include <fmt/format.h>

#include "toolkit/internal/ops/format.h"
#include "toolkit/internal/ops/ops.h"
#include "toolkit/io/pointer/cursor.h"
#include "toolkit/io/semantic/semantic.h"

namespace vetra::framedriver {

namespace ops = internal::ops;
using io::pointer::Event;

Driver::Driver(image::Point size, unit::Metric metric)
    : Constraints{{0, 0}, size},
      Metric(metric),
      window_(image::Rectangle{{0, 0}, size}),
      // Not the zero time: widgets take a zero time point for "not set".
      now_(Time{} + std::chrono::hours(1)) {}

layout::Context Driver::context(op::Ops& o, io::input::Source src) {
  layout::Context gtx;
  gtx.Constraints = Constraints;
  gtx.Metric = Metric;
  gtx.Now = now_;
  gtx.Source = Enabled ? src : src.Disabled();
  gtx.Ops = &o;
  return gtx;
}

void Driver::Pointer(Event e) {
  if (e.Time == std::chrono::nanoseconds{}) e.Time = now_.time_since_epoch();
  window_.Pointer(e);
}

void Driver::Press(f32::Point p, io::key::Modifiers mods) {
  Pointer({.Kind = io::pointer::Press, .Buttons = io::pointer::ButtonPrimary, .Position = p, .Modifiers = mods});
}

void Driver::Release(f32::Point p, io::key::Modifiers mods) {
  Pointer({.Kind = io::pointer::Release, .Position = p, .Modifiers = mods});
}

void Driver::Click(f32::Point p, io::key::Modifiers mods) {
  Press(p, mods);
  Release(p, mods);
}

void Driver::Move(f32::Point p, bool held) {
  Pointer({.Kind = io::pointer::Move,
           .Buttons = held ? io::pointer::ButtonPrimary : io::pointer::Buttons{},
           .Position = p});
}

void Driver::Scroll(f32::Point p, f32::Point dist) {
  Pointer({.Kind = io::pointer::Scroll, .Position = p, .Scroll = dist});
}

void Driver::Cancel() { Pointer({.Kind = io::pointer::Cancel}); }

void Driver::KeyDown(std::string name, io::key::Modifiers mods) {
  window_.Key(std::move(name), mods, io::key::Press);
}

void Driver::KeyUp(std::string name, io::key::Modifiers mods) {
  window_.Key(std::move(name), mods, io::key::Release);
}

void Driver::Key(const std::string& name, io::key::Modifiers mods) {
  KeyDown(name, mods);
  KeyUp(name, mods);
}

namespace {

// A path's segment records: "segments L(4,16)-(12,16) / L(...)-(...)", contours apart by " /".
std::string dumpSegments(std::span<const uint8_t> d) {
  std::string out = "segments";
  uint32_t contour = 0;
  for (size_t i = 1; i + ops::kSegmentSize <= d.size(); i += ops::kSegmentSize) {
    const ops::Segment seg = ops::DecodeSegment(d.subspan(i, ops::kSegmentSize));
    const ops::Command& c = seg.Cmd;
    if (contour != 0 && seg.Contour != contour) out += " /";
    contour = seg.Contour;
    int points = 2;
    char kind = 'L';
    switch (c.Tag()) {
      case ops::CmdQuad: kind = 'Q', points = 3; break;
      case ops::CmdCubic: kind = 'C', points = 4; break;
      case ops::CmdGap: kind = 'G'; break;
      default: break;
    }
    out += ' ';
    out += kind;
    for (int p = 0; p < points; p++) {
      if (p > 0) out += '-';
      out += c.Pt(p).String();
    }
  }
  return out;
}

std::string colorText(const uint8_t* c) { return fmt::format("#{:02x}{:02x}{:02x}{:02x}", c[0], c[1], c[2], c[3]); }

std::string dumpOp(const ops::DecodedOp& op) {
  std::span<const uint8_t> d = op.Data;
  switch (d[0]) {
    case ops::OpTransform: {
      auto [t, push] = ops::DecodeTransform(d);
      return fmt::format("transform {}{}", push ? "push " : "", t.String());
    }
    case ops::OpPopTransform:
      return "pop transform";
    case ops::OpClip: {
      ops::ClipOp c;
      c.Decode(d);
      const char* shape = c.shape == ops::ShapeRect ? "rect" : c.shape == ops::ShapeEllipse ? "ellipse" : "path";
      // A rectangle is always filled; other shapes are filled ("outline") or stroked.
      bool outline = c.Outline && c.shape != ops::ShapeRect;
      return fmt::format("clip {} {}{}", shape, f32::FRect(c.Bounds).String(), outline ? " outline" : "");
    }
    case ops::OpPopClip:
      return "pop clip";
    case ops::OpColor:
      return "color " + colorText(&d[1]);
    case ops::OpLinearGradient:
      return fmt::format("gradient {} {} - {} {}", f32::Point{ops::GetF32(&d[1]), ops::GetF32(&d[5])}.String(),
                         colorText(&d[17]), f32::Point{ops::GetF32(&d[9]), ops::GetF32(&d[13])}.String(),
                         colorText(&d[21]));
    case ops::OpPaint:
      return "paint";
    case ops::OpImage:
      return "image";
    case ops::OpInput:
      return "input";
    case ops::OpActionInput:
      return fmt::format("action {}", io::system::Action(d[1]).String());
    case ops::OpSemanticClass:
      return fmt::format("semantic class {}", io::semantic::ClassOp(d[1]).String());
    case ops::OpSemanticLabel:
      return fmt::format("semantic label {}", op.String(0));
    case ops::OpSemanticDesc:
      return fmt::format("semantic description {}", op.String(0));
    case ops::OpCursor:
      return fmt::format("cursor {}", io::pointer::Cursor(d[1]).String());
    case ops::OpSemanticEnabled:
      return fmt::format("semantic enabled {}", d[1] != 0);
    case ops::OpPass:
      return "pass";
    case ops::OpPopPass:
      return "pop pass";
    case ops::OpPath:
      return "path";
    case ops::OpStroke:
      return fmt::format("stroke {}", ops::GetF32(&d[1]));
    case ops::OpPushOpacity:
      return fmt::format("opacity {}", ops::DecodeOpacity(d));
    case ops::OpPopOpacity:
      return "pop opacity";
    default:
      return fmt::format("op {}", d[0]);
  }
}

}  // namespace

std::vector<std::string> Driver::Dump() const {
  ops::Reader r;
  r.Reset(&ops_->Internal);
  std::vector<std::string> lines;
  while (auto op = r.Decode()) {
    lines.push_back(op->Data[0] == ops::OpAux ? dumpSegments(op->Data) : dumpOp(*op));
  }
  return lines;
}

std::string Driver::firstDifference(const std::vector<std::string>& was, const std::vector<std::string>& now) {
  const size_t n = std::min(was.size(), now.size());
  for (size_t i = 0; i < n; i++) {
    if (was[i] != now[i]) return fmt::format("line {}: \"{}\" drawn, \"{}\" laid out again", i, was[i], now[i]);
  }
  if (was.size() == now.size()) return "";
  return fmt::format("{} lines drawn, {} laid out again; line {}: \"{}\"", was.size(), now.size(), n,
                     n < was.size() ? was[n] : now[n]);
}

std::vector<std::string> Driver::Dump(std::string_view prefix) const {
  std::vector<std::string> lines;
  for (auto& l : Dump()) {
    if (l.starts_with(prefix)) lines.push_back(std::move(l));
  }
  return lines;
}

}  // namespace vetra::framedriver
