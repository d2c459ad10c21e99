// Text from outside the program (the exchange's messages, user input) shown
// in log lines and messages: C0 control characters and DEL are written as
// escapes (\n, \r, \t and \xNN), a backslash as \\, and the C1 controls
// U+0080..U+009F (UTF-8 C2 80..C2 9F) as \u00NN, so that a peer can neither
// forge log lines nor send terminal sequences. Other bytes pass unchanged.
#pragma once

#include <string>
#include <string_view>

namespace zdr {

[[nodiscard]] std::string escape_control_characters(std::string_view text);

} // namespace zdr
