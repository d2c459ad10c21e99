/*
 * Joins neighbouring literal parts of tag names, detects table identifiers in them, and hashes
 * requests from the inside out: parts into a tag hash, criteria into a list hash, and that with
 * the recursive flag into the request hash. The hash sees the parts as they are split, so joining
 * has to come first if equal names are to hash alike: 'a' || 'b' starts from a count of 2, "ab"
 * from a count of 1. Only the joining functions change their argument.
 */
#include "zdr/query/expression/find_normalisation.hpp"

#include <array>

namespace zdr::query {

namespace find_normalisation_detail {

constexpr std::uint64_t fnv_basis = 0xcbf29ce484222325ull;
constexpr std::uint64_t fnv_prime = 0x100000001b3ull;

std::uint64_t fnv1a(const unsigned char* p, std::size_t n, std::uint64_t h = fnv_basis) noexcept
{
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * fnv_prime;
    return h;
}

// Shifting the bytes out, low first, gives the same hash on hosts of either byte order.
std::uint64_t fnv1a_count(std::uint64_t count) noexcept
{
    std::array<unsigned char, 8> bytes{};
    for (std::size_t i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(count >> (8 * i));
    return fnv1a(bytes.data(), bytes.size());
}

std::uint64_t fnv1a_byte(std::uint8_t b) noexcept { return fnv1a(&b, 1); }

std::uint64_t combine(std::uint64_t h, std::uint64_t p) noexcept
{
    return h ^ (p + (h << 6) + (h >> 2) + 0x9e3779b9ull);
}

// Call it only for index 0 or 1; with another alternative the std::get throws.
const std::vector<find_request::tag_part>& parts_of(const find_request::criterion& c)
{
    if (const auto* t = std::get_if<find_request::tag>(&c)) return t->parts;
    return std::get<find_request::negation<find_request::tag>>(c).negated.parts;
}

} // namespace find_normalisation_detail

bool has_table_tag_part(const std::vector<find_request::criterion>& criteria)
{
    for (const find_request::criterion& c : criteria) {
        if (c.valueless_by_exception()) throw std::bad_variant_access{};
        // Only TAG (0) and NOT TAG (1) have parts, and parts_of relies on this check.
        if (c.index() > 1) continue;
        for (const find_request::tag_part& part : find_normalisation_detail::parts_of(c))
            if (part.index() == 1) return true;
    }
    return false;
}

void merge_literal_tag_parts(std::vector<find_request::tag_part>& parts)
{
    if (parts.size() < 2) return;
    std::vector<find_request::tag_part> merged;
    merged.reserve(parts.size());
    for (find_request::tag_part& part : parts) {
        auto* text = std::get_if<std::string>(&part);
        // Looked up afresh each round, since push_back changes which part is last and may move the
        // storage. The parts 'a', 'b', $table, 'c' become 'ab', $table, 'c': the identifier breaks
        // the run.
        auto* last = merged.empty() ? nullptr : std::get_if<std::string>(&merged.back());
        if (text != nullptr && last != nullptr)
            last->append(*text);
        else
            merged.push_back(std::move(part));
    }
    parts = std::move(merged);
}

void merge_literal_tag_parts_of_request(std::vector<find_request::criterion>& criteria)
{
    for (find_request::criterion& c : criteria) {
        if (c.valueless_by_exception()) throw std::bad_variant_access{};
        if (auto* t = std::get_if<find_request::tag>(&c)) merge_literal_tag_parts(t->parts);
        if (auto* n = std::get_if<find_request::negation<find_request::tag>>(&c))
            merge_literal_tag_parts(n->negated.parts);
    }
}

std::uint64_t fnv1a_bytes(std::string_view bytes) noexcept
{
    return find_normalisation_detail::fnv1a(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::uint64_t hash_tag_parts(const std::vector<find_request::tag_part>& parts) noexcept
{
    namespace d = find_normalisation_detail;
    std::uint64_t h = d::fnv1a_count(parts.size());
    for (const find_request::tag_part& part : parts) {
        // Stays 0 for a valueless part, which matches neither get_if below.
        std::uint64_t p = 0;
        if (const auto* text = std::get_if<std::string>(&part)) p = fnv1a_bytes(*text);
        if (const auto* id = std::get_if<identifier>(&part)) p = hash_column_reference(*id);
        h = d::combine(h, p);
    }
    return h;
}

std::uint64_t hash_find_criteria(const std::vector<find_request::criterion>& criteria)
{
    namespace d = find_normalisation_detail;
    std::uint64_t h = d::fnv1a_count(criteria.size());
    for (const find_request::criterion& c : criteria) {
        if (c.valueless_by_exception()) throw std::bad_variant_access{};
        std::uint64_t p = 0;
        switch (c.index()) {
        case 0: p = hash_tag_parts(std::get<0>(c).parts); break;
        case 1:
            // Without the add and the xor, NOT TAG = 'a' would hash exactly as TAG = 'a'.
            p = (hash_tag_parts(std::get<1>(c).negated.parts) + 0x4c842754025df70ull) ^ 0xaf63bd4c8601b7dfull;
            break;
        case 2: p = d::fnv1a_byte(static_cast<std::uint8_t>(std::get<2>(c).type)); break;
        case 3: p = fnv1a_bytes(std::get<3>(c).text); break;
        // Reached only for index 4, SUFFIX, as a valueless criterion has already thrown. Equal
        // PREFIX and SUFFIX texts give the same p, so a map relies on operator== to tell them
        // apart.
        default: p = fnv1a_bytes(std::get<4>(c).text); break;
        }
        h = d::combine(h, p);
    }
    return h;
}

std::uint64_t hash_find_request(const find_request& request)
{
    namespace d = find_normalisation_detail;
    return d::combine(hash_find_criteria(request.criteria), d::fnv1a_byte(request.recursive ? 1 : 0));
}

} // namespace zdr::query
