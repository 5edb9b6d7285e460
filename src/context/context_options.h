// The options a host may set on a context (SetOstrelOption). Each is stored in
// the half it concerns; a change makes that half rebuild at its next call,
// so the option takes effect there and never in the middle of a graph.
#pragma once

struct OstrelContext;

namespace ostrel {

// True when `name` is a known option and `value` one of its values; the
// option is then set. Otherwise nothing changes.
bool SetContextOption(OstrelContext& context, const char* name, const char* value);

}  // namespace ostrel
