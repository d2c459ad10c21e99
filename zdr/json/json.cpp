/*
 * Wraps Boost.JSON parsing and serialising, and adds an indented printer and a plain text form.
 * The printer is a pair of mutually recursive functions: one chooses the form of a value, the
 * other lays out the lines of a container and calls back for each element. Both append to a single
 * string.
 */
#include "zdr/json/json.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "zdr/serialization/buffer_copy.hpp"

namespace zdr::json {

std::string_view kind_name(const boost::json::value& v) noexcept
{
    switch (v.kind()) {
    case boost::json::kind::null: return "null";
    case boost::json::kind::bool_: return "boolean";
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_: return "number";
    case boost::json::kind::string: return "string";
    case boost::json::kind::array: return "JSON array";
    case boost::json::kind::object: return "JSON object";
    }
    return "unknown";
}

boost::system::error_code parse(const char* data, std::size_t size, boost::json::value& out)
{
    boost::system::error_code ec;
    // The overload with an error code reports malformed text through `ec` instead of throwing.
    // `out` is untouched until parsing has finished, so the text may even lie inside the old value
    // of `out`.
    boost::json::value parsed = boost::json::parse(boost::json::string_view{data, size}, ec);
    if (ec)
        out = nullptr;
    else
        out = std::move(parsed);
    return ec;
}

boost::system::error_code parse(std::string_view text, boost::json::value& out)
{
    return parse(text.data(), text.size(), out);
}

std::string to_string(const boost::json::value& v) { return boost::json::serialize(v); }

namespace {

void pretty_print_into(std::string& out, const boost::json::value& v, std::size_t indent, std::size_t depth);

// The elements of a non-empty array or object, one a line one level deeper
// than their brackets, "," apart; `print_one` writes an element.
template <typename Elements, typename PrintOne>
void print_lines(std::string& out, char open, char close, const Elements& elements, std::size_t indent,
                 std::size_t depth, PrintOne print_one)
{
    out += open;
    out += '\n';
    bool first = true;
    for (const auto& element : elements) {
        if (!first) out += ",\n";
        first = false;
        // Elements sit one level deeper than the closing bracket, which returns to `depth`. For
        // {"a":[1]} with indent 2, "a" gets 2 spaces, the 1 gets 4 and the array's "]" gets 2.
        out.append(indent * (depth + 1), ' ');
        print_one(element);
    }
    out += '\n';
    out.append(indent * depth, ' ');
    out += close;
}

void pretty_print_into(std::string& out, const boost::json::value& v, std::size_t indent, std::size_t depth)
{
    // Empty containers fail both tests and reach the compact branch, so print_lines never has to
    // handle a container without elements.
    if (const auto* array = v.if_array(); array != nullptr && !array->empty()) {
        print_lines(out, '[', ']', *array, indent, depth,
                    [&](const boost::json::value& element) { pretty_print_into(out, element, indent, depth + 1); });
    } else if (const auto* object = v.if_object(); object != nullptr && !object->empty()) {
        print_lines(out, '{', '}', *object, indent, depth, [&](const boost::json::key_value_pair& member) {
            // The key goes through the serialiser to gain its quotes and escapes.
            out += boost::json::serialize(boost::json::string_view{member.key()});
            out += ": ";
            pretty_print_into(out, member.value(), indent, depth + 1);
        });
    } else {
        // Scalars and empty containers ("[]", "{}").
        out += boost::json::serialize(v);
    }
}

} // namespace

std::string pretty_print(const boost::json::value& v, std::size_t indent)
{
    std::string out;
    pretty_print_into(out, v, indent, 0);
    return out;
}

std::string to_text(const boost::json::value& v)
{
    std::string text = boost::json::serialize(v);
    // Only a string serialises with a quote at both ends, so this test singles out strings. An
    // empty string serialises as two quotes and yields empty text; the size test keeps the
    // subtraction from wrapping.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return text.substr(1, text.size() - 2);
    return text;
}

std::shared_ptr<buffer> to_buffer(const boost::json::value& v)
{
    const std::string text = to_text(v);
    return make_shared_buffer_copy(text.data(), text.size());
}

} // namespace zdr::json
