// A system error whose text is exactly "{prefix}: {message of the code}".
//
// Boost's own system_error appends the category and value in brackets to its
// text; the feed handler's messages ("cannot load configuration file: ...",
// "connect: ...") are shown to users as they are, so they use this one.
#pragma once

#include <string>

#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

namespace zdr {

class system_error_text : public boost::system::system_error {
public:
    system_error_text(boost::system::error_code ec, const std::string& prefix)
        : boost::system::system_error{ec}, text_{prefix + ": " + ec.message()}
    {}

    [[nodiscard]] const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

} // namespace zdr
