// The two rules every HTTP answer of the server applies to a request's
// method: which methods a reading handler serves, and when an answer goes
// out without its body.
#pragma once

#include <string_view>

namespace sarv {

// GET or HEAD, spelt exactly so (methods are case-sensitive; CivetWeb hands
// on no other spelling).
bool readsOnly(std::string_view method);

// True when the answer to a request of this method (null: none known) is its
// header block alone: HEAD in any case, or no method at all. Every refusal,
// page, file and API answer of the server leaves its body out by this rule.
bool answersWithoutBody(const char* method);

}  // namespace sarv
