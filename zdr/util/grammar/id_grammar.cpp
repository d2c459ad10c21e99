// Parser of the identifier text forms: "random", "P/C" and "H3-H2-H1-H0".
#include "zdr/util/id.hpp"

#include <stdexcept>

#include <boost/fusion/include/at_c.hpp>
#include <boost/spirit/include/qi.hpp>

namespace zdr {

namespace {

namespace qi = boost::spirit::qi;
namespace fusion = boost::fusion;

using iterator = const char*;

// The rule's own attribute, set from a semantic action (the first element of
// the context's attribute list).
template <typename Context>
id& rule_value(Context& ctx)
{
    return fusion::at_c<0>(ctx.attributes);
}

// Ordered alternatives, then the required end of the text. No white space is
// skipped anywhere. A number larger than 64 bits fails its rule.
struct id_grammar : qi::grammar<iterator, id()> {
    id_grammar()
        : id_grammar::base_type(start, "zdr id parser"),
          random(std::string("random")),
          positional(std::string("positional")),
          exact(std::string("exact"))
    {
        const qi::uint_parser<std::uint64_t, 10, 1, -1> decimal;
        const qi::uint_parser<std::uint64_t, 16, 1, -1> hex;

        random = qi::lit("random") >> qi::attr(id{});

        positional =
            (decimal >> '/' >> decimal)[([](const fusion::vector<std::uint64_t, std::uint64_t>& v, auto& ctx, bool&) {
                rule_value(ctx) = id_at_position(fusion::at_c<0>(v), fusion::at_c<1>(v));
            })];

        exact = (hex >> '-' >> hex >> '-' >> hex >> '-' >> hex)[(
            [](const fusion::vector<std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t>& v, auto& ctx, bool&) {
                id& value = rule_value(ctx);
                value.words[3] = fusion::at_c<0>(v);
                value.words[2] = fusion::at_c<1>(v);
                value.words[1] = fusion::at_c<2>(v);
                value.words[0] = fusion::at_c<3>(v);
            })];

        start = (random | positional | exact) > qi::eoi;
    }

    qi::rule<iterator, id()> random;
    qi::rule<iterator, id()> positional;
    qi::rule<iterator, id()> exact;
    qi::rule<iterator, id()> start;
};

} // namespace

std::error_code id_from_text(const char* text, std::size_t size, id& out)
{
    const auto invalid = std::make_error_code(std::errc::invalid_argument);
    if (text == nullptr && size != 0) return invalid;
    try {
        const id_grammar grammar;
        iterator first = text;
        const iterator last = text + size;
        id value;
        if (!qi::parse(first, last, grammar, value)) return invalid;
        out = value;
        return {};
    } catch (const std::runtime_error&) {
        // The expectation failure for the end of the text, among others.
        return invalid;
    }
}

} // namespace zdr
