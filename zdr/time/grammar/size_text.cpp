// Built with the grammar units: Karma costs as much to compile as a Qi grammar.
#include "zdr/time/size_text.hpp"

#include <array>
#include <cstring>
#include <iterator>
#include <string_view>

#include <boost/spirit/include/karma_generate.hpp>
#include <boost/spirit/include/karma_real.hpp>

namespace zdr::util {

namespace {

constexpr std::size_t max_unit_length = 25;
constexpr std::array<std::string_view, 9> prefixes{" ", " Ki", " Mi", " Gi", " Ti", " Pi", " Ei", " Zi", " Yi"};

// Karma's default real policies, except that a zero fraction writes neither
// the point nor a digit: 1024 bytes read "1 KiB", not "1.0 KiB".
struct size_number_policies : boost::spirit::karma::real_policies<double> {
    using base = boost::spirit::karma::real_policies<double>;

    template <typename OutputIterator>
    static bool dot(OutputIterator& sink, double fraction, unsigned precision)
    {
        return fraction == 0 || base::dot(sink, fraction, precision);
    }

    template <typename OutputIterator>
    static bool fraction_part(OutputIterator& sink, double fraction, unsigned digits, unsigned precision)
    {
        return fraction == 0 || base::fraction_part(sink, fraction, digits, precision);
    }
};

const boost::spirit::karma::real_generator<double, size_number_policies> size_number{};

} // namespace

std::string format_byte_size(std::uint64_t count, const char* unit, double base)
{
    const std::string_view unit_text = unit != nullptr ? std::string_view{unit} : std::string_view{};
    if (unit_text.size() > max_unit_length) return {};

    double value = static_cast<double>(count);
    std::size_t index = 0;
    while (value >= base && index < prefixes.size() - 1) {
        value /= base;
        ++index;
    }

    // Fixed notation with at most three fraction digits (rounded half up,
    // trailing zeros dropped), scientific notation outside [0.001, 100000).
    std::string text;
    std::back_insert_iterator<std::string> sink(text);
    boost::spirit::karma::generate(sink, size_number, value);
    text.append(prefixes[index]);
    text.append(unit_text);
    return text;
}

} // namespace zdr::util
