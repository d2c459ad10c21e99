#include "zdr/query/grammar/lexical/secret_literals.hpp"

#include <algorithm>

namespace zdr::query::grammar {

namespace {

constexpr std::size_t key_text_size = 45; // a prefix letter and the Base64 text of 32 bytes

constexpr bool is_space(char ch) noexcept { return ch == ' ' || (ch >= '\t' && ch <= '\r'); }

constexpr bool is_base64(char ch) noexcept
{
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '+' || ch == '/';
}

constexpr bool is_word(char ch) noexcept
{
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_';
}

constexpr char ascii_lower(char ch) noexcept
{
    return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
}

bool equal_folded(std::string_view word, std::string_view lower) noexcept
{
    if (word.size() != lower.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (ascii_lower(word[i]) != lower[i]) return false;
    return true;
}

// Whether text[at, at + 45) has the shape of a key text.
bool key_shaped(std::string_view text, std::size_t at) noexcept
{
    if (text.size() - at < key_text_size) return false;
    if (text[at] != 'S' && text[at] != 'P') return false;
    for (std::size_t i = 1; i + 1 < key_text_size; ++i)
        if (!is_base64(text[at + i])) return false;
    return text[at + key_text_size - 1] == '=';
}

// The next word after white space, from `at`; `at` is moved past it.
std::string_view next_word(std::string_view text, std::size_t& at) noexcept
{
    while (at < text.size() && is_space(text[at])) ++at;
    const std::size_t begin = at;
    while (at < text.size() && is_word(text[at])) ++at;
    return text.substr(begin, at - begin);
}

// The end of the quoted literal that opens at `at` (past its closing quote,
// or the end of the text): a backslash takes the next byte as it is.
std::size_t literal_end(std::string_view text, std::size_t at) noexcept
{
    const char quote = text[at];
    std::size_t close = at + 1;
    while (close < text.size() && text[close] != quote) close += (text[close] == '\\') ? 2 : 1;
    return close < text.size() ? close + 1 : text.size();
}

// For a statement that manages users (CREATE USER, ALTER USER), the end of
// the list of user names after its two words, which is shown; for SET
// USER_PROPERTY the end of its two words; 0 for any other statement.
std::size_t user_names_end(std::string_view text) noexcept
{
    std::size_t at = 0;
    const std::string_view first = next_word(text, at);
    const std::string_view second = next_word(text, at);
    // Every literal of SET USER_PROPERTY, keys and values alike.
    if (equal_folded(first, "set") && equal_folded(second, "user_property")) return at;
    if (!(equal_folded(first, "create") || equal_folded(first, "alter")) || !equal_folded(second, "user")) return 0;
    std::size_t names_end = at;
    for (;;) {
        while (at < text.size() && is_space(text[at])) ++at;
        if (at == text.size() || (text[at] != '\'' && text[at] != '"')) break;
        at = names_end = literal_end(text, at);
        while (at < text.size() && is_space(text[at])) ++at;
        if (at == text.size() || text[at] != ',') break;
        ++at;
    }
    return names_end;
}

// Key-shaped tokens inside [begin, end) that stand alone (not glued to more
// Base64 characters on either side).
void add_key_tokens(std::string_view text, std::size_t begin, std::size_t end, std::vector<secret_span>& out)
{
    std::size_t at = begin;
    while (at < end) {
        const bool starts_token = at == begin || !is_base64(text[at - 1]);
        if (starts_token && end - at >= key_text_size && key_shaped(text, at) &&
            (at + key_text_size == end || !is_base64(text[at + key_text_size]))) {
            out.push_back({at, at + key_text_size});
            at += key_text_size;
        } else {
            ++at;
        }
    }
}

} // namespace

std::vector<secret_span> find_secret_spans(std::string_view text)
{
    std::vector<secret_span> spans;
    const std::size_t names_end = user_names_end(text);
    const bool all_literals = names_end != 0;
    std::size_t plain_begin = 0; // start of the text outside literals being scanned
    std::size_t at = 0;
    while (at < text.size()) {
        const char quote = text[at];
        if (quote != '\'' && quote != '"') {
            ++at;
            continue;
        }
        add_key_tokens(text, plain_begin, at, spans);
        // The literal's content: a backslash takes the next byte as it is.
        const std::size_t content = at + 1;
        std::size_t close = content;
        while (close < text.size() && text[close] != quote) close += (text[close] == '\\') ? 2 : 1;
        const std::size_t content_end = std::min(close, text.size());
        if (all_literals && at >= names_end) {
            if (content_end > content) spans.push_back({content, content_end});
        } else {
            add_key_tokens(text, content, content_end, spans);
        }
        at = content_end < text.size() ? content_end + 1 : text.size();
        plain_begin = at;
    }
    add_key_tokens(text, plain_begin, text.size(), spans);
    return spans;
}

} // namespace zdr::query::grammar
