// The sign-in redirect listener's decision on one request line. The first line of the
// input is the state the sign-in expects, the rest the request line. A request acts on the
// sign-in (a code or an error) only when it carries that state: the same line never acts
// for another state. Lines that are not UTF-8 are closed unanswered.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "auth/redirect_listener.h"
#include "check.h"
#include "support/unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vexaro::auth::CallbackDecision;
  using Page = CallbackDecision::Page;
  using Outcome = CallbackDecision::Outcome;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto line_end = bytes.find('\n');
  const std::string expected(bytes.substr(0, line_end));
  const std::string_view line = line_end == std::string_view::npos ? std::string_view() : bytes.substr(line_end + 1);

  const CallbackDecision decision = vexaro::auth::decide_callback(line, expected);
  if (!vexaro::is_valid_utf8(line)) FUZZ_CHECK(decision.page == Page::None);
  switch (decision.outcome) {
    case Outcome::KeepWaiting:
      FUZZ_CHECK(decision.page != Page::SignedIn && decision.page != Page::Failed);
      FUZZ_CHECK(decision.value.empty());
      break;
    case Outcome::Code:
      FUZZ_CHECK(decision.page == Page::SignedIn);
      break;
    case Outcome::Error:
      FUZZ_CHECK(decision.page == Page::Failed);
      FUZZ_CHECK(decision.value.rfind("Keycloak returned ", 0) == 0);
      break;
  }
  if (decision.outcome != Outcome::KeepWaiting) {
    for (const std::string& other : {expected + "x", std::string(), expected.substr(0, expected.size() / 2)}) {
      if (other == expected) continue;
      const CallbackDecision wrong = vexaro::auth::decide_callback(line, other);
      FUZZ_CHECK(wrong.outcome == Outcome::KeepWaiting);
      FUZZ_CHECK(wrong.page == Page::Mismatch);
    }
  }
  return 0;
}
