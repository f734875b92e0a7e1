#include "desktop/home/grid.h"

#include <algorithm>

#include "base/strings.h"
#include "desktop/kit/field.h"
#include "desktop/kit/ink.h"
#include "desktop/kit/pages.h"
#include "desktop/kit/search.h"
#include "desktop/kit/theme.h"
#include "toolkit/op/clip/clip.h"
#include "toolkit/op/op.h"
#include "toolkit/widget/material/list.h"

namespace korvel::desktop {

namespace clip = vetra::op::clip;
using vetra::image::Rect;

namespace {

int dpx(const layout::Context& gtx, float v) { return gtx.Dp(unit::Dp(v)); }

// Grid and card measures in dp.
constexpr float kGap = 18, kMinCard = 230, kSide = 24, kCardHeight = 210, kCardInset = 14;
// A host card: its fill and border, the name, the ">_" glyph and the rule above the buttons.
constexpr NRGBA kCardFill{0xf6, 0xf7, 0xf8, 0xff};
constexpr NRGBA kCardBorder{0xe0, 0xe1, 0xe4, 0xff};
constexpr NRGBA kCardName{0x44, 0x44, 0x44, 0xff};
constexpr NRGBA kCardGlyph{0xb5, 0xb5, 0xb5, 0xff};
constexpr NRGBA kCardRule{0xe8, 0xe9, 0xeb, 0xff};

}  // namespace

cow<std::vector<service::Term>> filterTerms(const cow<std::vector<service::Term>>& hosts, std::string_view query) {
  return filterByText(hosts, query, &service::Term::Mark, &service::Term::IP);
}

std::string hostLine(const service::Term& host) {
  if (host.User.empty()) return host.IP;
  return host.User + "@" + host.IP;
}

cardGrid gridFor(int pageWidth, size_t hosts, const layout::Context& gtx) {
  const int gap = dpx(gtx, kGap), minCard = dpx(gtx, kMinCard), side = dpx(gtx, kSide);
  cardGrid g;
  const int avail = std::max(pageWidth - 2 * side, 1);
  const int divisor = minCard + gap;
  g.columns = divisor > 0 ? std::max((avail + gap) / divisor, 1) : 1;
  g.cardWidth = g.columns > 1 ? (avail - (g.columns - 1) * gap) / g.columns : avail;
  if (g.cardWidth <= 0) g.cardWidth = avail;
  g.rows = int((hosts + size_t(g.columns) - 1) / size_t(g.columns));
  return g;
}


rowButtons& App::row(uint64_t host) { return rows[host]; }

std::string hostsEmptyText(const snap& s, bool searching) {
  const bool loaded = hostsLoaded(s);
  if (loaded && searching) return "没有匹配的主机";
  if (s.teamID != 0 && s.termsFailed == s.teamID) return s.termsErr;
  return loaded ? "还没有主机" : "";
}

layout::Dimensions App::layoutServers(const material::Theme& th, layout::Context gtx,
                                      const std::vector<service::Term>& hosts, const snap& s) {
  if (addOpenBtn.Clicked(gtx)) showHostForm(std::nullopt);
  gtx.Constraints.Min = gtx.Constraints.Max;
  return layout::Flex{.Axis = layout::Vertical}.Layout(
      gtx,
      layout::Rigid([&](layout::Context gtx) {
        return layoutToolHeaderGap(
            [&](layout::Context gtx) {
              return layoutListTools(th, addOpenBtn, "添加主机", searchEd, &searchHit, "服务器备注或者IP地址", gtx);
            },
            0, gtx);
      }),
      layout::Flexed(1, [&](layout::Context gtx) { return layoutCards(th, gtx, hosts, s); }));
}

layout::Dimensions App::layoutCards(const material::Theme& th, layout::Context gtx,
                                    const std::vector<service::Term>& hosts, const snap& s) {
  if (hosts.empty() || !hostsLoaded(s)) {
    const std::string text = hostsEmptyText(s, !base::TrimSpace(searchEd.Text()).empty());
    gtx.Constraints.Min = gtx.Constraints.Max;
    if (text.empty()) return {.Size = gtx.Constraints.Max};
    return layout::Inset{.Top = {}, .Bottom = {}, .Left = unit::Dp(kSide), .Right = unit::Dp(kSide)}.Layout(
        gtx, [&](layout::Context gtx) {
          return layout::Center.Layout(gtx, [&](layout::Context gtx) {
            material::LabelStyle l = material::Body1(th, text);
            l.Color = palette::kSecondaryText;
            l.Alignment = vetra::text::Middle;
            return l.Layout(gtx);
          });
        });
  }
  const cardGrid g = gridFor(gtx.Constraints.Max.X, hosts.size(), gtx);
  const int gap = dpx(gtx, kGap);
  material::ListStyle style = material::List(th, &list);
  style.BarMode = material::BarOverlays;
  style.Track.MajorPadding = unit::Dp(0);
  style.Track.MinorPadding = unit::Dp(0);
  style.EndGap = unit::Dp(kResizeEdgeDp);
  gtx.Constraints.Min = gtx.Constraints.Max;
  return style.Layout(gtx, g.rows, [&](layout::Context gtx, int r) {
    const float top = r == 0 ? 16 : 0, bottom = r == g.rows - 1 ? 20 : 18;
    return layout::Inset{.Top = unit::Dp(top), .Bottom = unit::Dp(bottom), .Left = unit::Dp(kSide),
                         .Right = unit::Dp(kSide)}
        .Layout(gtx, [&](layout::Context gtx) {
          const size_t first = size_t(r) * size_t(g.columns);
          const size_t end = std::min(first + size_t(g.columns), hosts.size());
          int x = 0, h = 0;
          for (size_t i = first; i < end; i++) {
            vetra::op::TransformStack t = vetra::op::Offset({x, 0}).Push(*gtx.Ops);
            layout::Context cg = gtx;
            cg.Constraints = {.Min = {g.cardWidth, 0}, .Max = {g.cardWidth, gtx.Constraints.Max.Y}};
            h = std::max(h, layoutCard(th, cg, hosts[i]).Size.Y);
            t.Pop();
            x += g.cardWidth + gap;
          }
          return layout::Dimensions{.Size = {std::max(x - gap, 0), h}};
        });
  });
}

layout::Dimensions App::layoutCard(const material::Theme& th, layout::Context gtx, const service::Term& host) {
  rowButtons& b = row(host.ID);
  uint64_t c = connecting.load();
  // ID 0 names no host (and `connecting` 0 means "nothing connecting"): such a card stays inert,
  // its buttons start nothing.
  const bool real = host.ID != 0;
  if (b.term.Clicked(gtx) && c == 0 && real) {
    const uint64_t id = host.ID;
    connecting.store(id);
    invalidate();
    go([this, id] {
      connect(id);
      connecting.store(0);
      invalidate();
    });
    c = id;
  }
  if (b.files.Clicked(gtx) && real) {
    accountOpen = addOn = splitOn = false;
    teamActionID = 0;
    resetFileUI();
    go([this, id = host.ID] { openFiles(id); });
  }
  if (b.edit.Clicked(gtx)) showHostForm(host);

  const int w = gtx.Constraints.Max.X, h = dpx(gtx, kCardHeight);
  gtx.Constraints = layout::Exact({w, h});
  paintRoundedRect(Rect(0, 0, w, h), dpx(gtx, 8), dpx(gtx, 1), kCardFill, kCardBorder,
                   gtx);
  const bool opening = real && c == host.ID;
  layout::Inset{unit::Dp(kCardInset), unit::Dp(kCardInset), unit::Dp(kCardInset), unit::Dp(kCardInset)}.Layout(
      gtx, [&](layout::Context gtx) {
        gtx.Constraints.Min.X = gtx.Constraints.Max.X;
        auto name = [&](layout::Context gtx) {
          const int sw = gtx.Constraints.Max.X, sh = dpx(gtx, 24);
          clip::Stack cl = clip::Rect(Rect(0, 0, sw, sh)).Push(*gtx.Ops);
          layout::Context lg = gtx;
          lg.Constraints = {.Min = {}, .Max = {sw, sh}};
          // A mark comes from the service at any length: the label gets the start of it that shows.
          material::LabelStyle l = material::Label(th, unit::Sp(15), std::string(shownPart(host.Mark, unit::Sp(15), lg)));
          l.Color = kCardName;
          l.Font.Weight = font::SemiBold;
          l.MaxLines = 1;
          vetra::op::MacroOp m = vetra::op::Record(*gtx.Ops);
          const layout::Dimensions d = l.Layout(lg);
          vetra::op::CallOp call = m.Stop();
          vetra::op::TransformStack t = vetra::op::Offset({0, std::max((sh - d.Size.Y) / 2, 0)}).Push(*gtx.Ops);
          call.Add(*gtx.Ops);
          t.Pop();
          cl.Pop();
          return layout::Dimensions{.Size = {sw, sh}};
        };
        auto glyph = [&](layout::Context gtx) {
          gtx.Constraints.Min = gtx.Constraints.Max;
          return layout::Center.Layout(gtx, [&](layout::Context gtx) {
            material::LabelStyle l = material::Label(th, unit::Sp(26), ">_");
            l.Color = kCardGlyph;
            l.LineHeightScale = 1.0f;
            return l.Layout(gtx);
          });
        };
        auto address = [&](layout::Context gtx) {
          gtx.Constraints.Min.X = gtx.Constraints.Max.X;
          material::LabelStyle l = material::Label(th, unit::Sp(12), hostLine(host));
          l.Color = palette::kOffLine;
          l.MaxLines = 1;
          l.Alignment = vetra::text::End;
          return l.Layout(gtx);
        };
        auto buttons = [&](layout::Context gtx) {
          return layout::Flex{}.Layout(
              gtx,
              layout::Flexed(1, [&](layout::Context gtx) {
                return layoutOutlineButton(th, b.term, opening ? "连接中" : "终端", gtx);
              }),
              layout::Rigid(layout::Spacer{.Width = unit::Dp(8), .Height = {}}),
              layout::Flexed(1, [&](layout::Context gtx) { return layoutOutlineButton(th, b.files, "文件", gtx); }));
        };
        return layout::Flex{.Axis = layout::Vertical}.Layout(
            gtx,
            layout::Rigid([&](layout::Context gtx) {
              return layout::Flex{.Alignment = layout::Middle}.Layout(
                  gtx, layout::Flexed(1, name),
                  layout::Rigid([&](layout::Context gtx) { return layoutQuietButton(th, b.edit, "编辑", gtx); }));
            }),
            layout::Flexed(1, glyph), layout::Rigid(address), gap(10),
            layout::Rigid([](layout::Context gtx) { return layoutRule(kCardRule, gtx); }), gap(10),
            layout::Rigid(buttons));
      });
  return {.Size = {w, h}};
}

}  // namespace korvel::desktop
