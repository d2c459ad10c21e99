// Reads the golden files under tests/query/golden/: the one reader of both
// runners (the parse records of the files at the top of the folder, and the
// statements run against node doubles of the files in its sub-folders).
//
// A file is a list of records:
//
//   <header line>            a case: the header, the statement text (one or
//   <statement text lines>   more lines, joined with line feeds), and, after
//   ----                     "----", the expected lines; "====" ends it
//   <expected lines>
//   ====
//
//   <header line>            a case without expected lines
//   <statement text lines>
//   ====
//
//   fixture <words>          a directive: one line, no text
//
// A line "pending <why>" just before a header marks that case as pending:
// the runners count it and print it but do not hold its outcome against the
// file. Lines outside a record that are empty or start with "#" are comments.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace zdr::test::golden {

struct record {
    std::string file; // path relative to tests/query/golden
    int line = 0;     // of the header
    std::string header;
    bool pending = false;
    std::string pending_reason;
    std::string text;
    bool has_expected = false;
    std::vector<std::string> expected;
    std::string error; // what is malformed about the record, if anything

    [[nodiscard]] bool is_directive() const { return header.starts_with("fixture "); }
    [[nodiscard]] std::string where() const { return file + ":" + std::to_string(line); }
    // The header's words.
    [[nodiscard]] std::vector<std::string> words() const
    {
        std::vector<std::string> out;
        std::size_t i = 0;
        while (i < header.size()) {
            while (i < header.size() && header[i] == ' ') ++i;
            const std::size_t start = i;
            while (i < header.size() && header[i] != ' ') ++i;
            if (i > start) out.push_back(header.substr(start, i - start));
        }
        return out;
    }
    [[nodiscard]] std::string expected_text() const
    {
        std::string out;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            if (i != 0) out += '\n';
            out += expected[i];
        }
        return out;
    }
};

inline std::vector<record> read_file(const std::filesystem::path& path, const std::string& name)
{
    std::ifstream in(path);
    std::vector<record> records;
    std::string line;
    int number = 0;
    bool pending = false;
    std::string pending_reason;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty() || line.starts_with("#")) continue;
        if (line == "pending" || line.starts_with("pending ")) {
            pending = true;
            pending_reason = line.size() > 8 ? line.substr(8) : std::string{};
            continue;
        }
        record r;
        r.file = name;
        r.line = number;
        r.header = line;
        r.pending = std::exchange(pending, false);
        r.pending_reason = std::exchange(pending_reason, {});
        if (r.is_directive()) {
            records.push_back(std::move(r));
            continue;
        }
        std::vector<std::string> text;
        bool ended = false;
        while (std::getline(in, line)) {
            ++number;
            if (line == "----") {
                r.has_expected = true;
                break;
            }
            if (line == "====") {
                ended = true;
                break;
            }
            text.push_back(line);
        }
        if (r.has_expected) {
            while (std::getline(in, line)) {
                ++number;
                if (line == "====") {
                    ended = true;
                    break;
                }
                r.expected.push_back(line);
            }
        }
        if (!ended) r.error = "the case has no closing ====";
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (i != 0) r.text += '\n';
            r.text += text[i];
        }
        records.push_back(std::move(r));
    }
    if (pending) {
        record r;
        r.file = name;
        r.line = number;
        r.error = "\"pending\" marks no case";
        records.push_back(std::move(r));
    }
    return records;
}

// The .test files of `folder` (not of its sub-folders), sorted.
inline std::vector<std::filesystem::path> files_in(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().extension() == ".test") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace zdr::test::golden
