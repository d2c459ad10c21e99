#include "zdr/files/csv_tokenizer.hpp"

namespace zdr::files {

csv_tokenizer::result csv_tokenizer::next(const char* p, std::size_t size, std::size_t& consumed, bool last)
{
    const char delim = dialect_.delimiter;
    const char quote = dialect_.quote;
    for (;;) {
        std::size_t i = consumed;
        if (i >= size) return last ? result::end : result::need_more;
        // Empty lines are skipped.
        if (p[i] == '\n') {
            ++line_;
            consumed = i + 1;
            continue;
        }
        if (p[i] == '\r') {
            if (i + 1 >= size && !last) return result::need_more;
            consumed = i + 1 < size && p[i + 1] == '\n' ? i + 2 : i + 1;
            ++line_;
            continue;
        }
        data_.clear();
        ends_.clear();
        columns_.clear();
        std::uint64_t lines = 0;
        std::size_t line_start = i;
        for (;;) {
            // One field starting at i.
            columns_.push_back(lines == 0 ? i - line_start + 1 : i - line_start + 1);
            if (i < size && p[i] == quote) {
                const std::uint64_t open_line = line_ + lines;
                const std::uint64_t open_column = i - line_start + 1;
                ++i;
                bool closed = false;
                while (i < size) {
                    const char c = p[i];
                    if (c == quote) {
                        if (i + 1 < size && p[i + 1] == quote) {
                            data_.push_back(quote);
                            i += 2;
                            continue;
                        }
                        if (i + 1 >= size && !last) return result::need_more;
                        ++i;
                        closed = true;
                        break;
                    }
                    if (c == '\n' || (c == '\r' && !(i + 1 < size && p[i + 1] == '\n'))) {
                        ++lines;
                        line_start = i + 1;
                    }
                    data_.push_back(c);
                    ++i;
                }
                if (!closed) {
                    if (!last) return result::need_more;
                    error_line_ = open_line;
                    error_column_ = open_column;
                    return result::unterminated_quote;
                }
            }
            // Unquoted text (or what follows a closing quote) up to the
            // delimiter or the line's end.
            const std::size_t start = i;
            while (i < size && p[i] != delim && p[i] != '\n' && p[i] != '\r') ++i;
            data_.append(p + start, i - start);
            ends_.push_back(data_.size());
            if (i >= size) {
                if (!last) return result::need_more;
                break;
            }
            if (p[i] == delim) {
                ++i;
                continue;
            }
            // Line break.
            if (p[i] == '\r') {
                if (i + 1 >= size && !last) return result::need_more;
                i += i + 1 < size && p[i + 1] == '\n' ? 2 : 1;
            } else {
                ++i;
            }
            ++lines;
            break;
        }
        row_line_ = line_;
        line_ += lines;
        consumed = i;
        return result::row;
    }
}

std::string_view trim_header_blanks(std::string_view text) noexcept
{
    std::size_t b = 0;
    std::size_t e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
    return text.substr(b, e - b);
}

bool split_header_line(std::string_view line, char delimiter, char quote, std::vector<std::string>& names)
{
    std::string field;
    bool in_quotes = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (!in_quotes) {
            if (c == delimiter) {
                names.emplace_back(trim_header_blanks(field));
                field.clear();
            } else if (c == quote && field.empty()) {
                in_quotes = true;
            } else {
                field.push_back(c);
            }
        } else if (c == quote) {
            if (i + 1 < line.size() && line[i + 1] == quote) {
                field.push_back(quote);
                ++i;
            } else {
                in_quotes = false;
            }
        } else {
            field.push_back(c);
        }
    }
    names.emplace_back(trim_header_blanks(field));
    return !in_quotes;
}

} // namespace zdr::files
