// The text search of the list pages: lower-cased containment by the Unicode simple case mapping.
//
//   auto shown = filterByText(snap.members, query, &service::Member::Name, &service::Member::Email);
//
// `filterByText` takes any shared list that reads as a vector through `*` and is made from one
// (the desktop's `cow`), so that a blank query hands the same list back without a copy.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/strings.h"

namespace korvel::desktop {

// Appends s lower-cased (by the Unicode simple case mapping) to out; an invalid UTF-8 byte stays
// as it is. The host search and the file list's order compare these forms.
void appendLower(std::string& out, std::string_view s);
// Whether the lower-cased text contains the needle (already lower-cased); `scratch` keeps its
// capacity from call to call.
bool containsLower(std::string& scratch, std::string_view text, std::string_view needle);
// The search of the list pages: the entries one of whose text fields (tried in order) contains
// the lower-cased, trimmed query once lower-cased, in the list's order; the same list (no copy,
// no allocation) while the query is blank.
template <typename List, typename... Field>
List filterByText(const List& list, std::string_view query, Field... fields) {
  using T = typename std::remove_cvref_t<decltype(*list)>::value_type;
  // Lower-casing keeps white space white, so the blank test needs no lower-cased copy.
  if (base::TrimSpace(query).empty()) return list;
  std::string q;
  appendLower(q, query);
  const std::string_view needle = base::TrimSpace(q);
  std::vector<T> out;
  std::string scratch;
  for (const T& e : *list) {
    if ((containsLower(scratch, e.*fields, needle) || ...)) out.push_back(e);
  }
  return List(std::move(out));
}

}  // namespace korvel::desktop
