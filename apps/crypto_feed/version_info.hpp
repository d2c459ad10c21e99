// The version block, the help output and the locale of the feed handler.
#pragma once

#include <ostream>
#include <span>
#include <string_view>

#include <boost/program_options/options_description.hpp>

namespace zdr {

inline constexpr std::string_view application_title = "zandora crypto feed handler";
inline constexpr std::string_view application_name = "zdr_crypto_feed";

int version_major() noexcept;
int version_minor() noexcept;

// Writes the version block, line by line, to `out`.
void print_version_info(std::string_view title, std::ostream& out);

// The version block, then "\n{options}\n", on standard output.
void print_help(std::string_view title, const boost::program_options::options_description& desc);

// Sets the process locale (all categories) and the global locale object to
// the first candidate accepted; false when none is.
bool select_locale(std::span<const char* const> candidates);

inline constexpr const char* locale_candidates[] = {"en-US", "en_US.UTF-8", "en_GB.UTF-8", "en", "C.UTF-8", "C"};

} // namespace zdr
