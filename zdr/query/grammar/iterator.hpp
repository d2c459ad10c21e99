// The grammars of the query language read raw bytes of one query text.
#pragma once

namespace zdr::query::grammar {

using iterator = const char*;

} // namespace zdr::query::grammar

namespace zdr::query {

// Inside a class derived from qi::grammar the injected name "grammar" hides
// the namespace above; grammar classes of zdr::query use this name instead.
using grammar_iterator = grammar::iterator;

} // namespace zdr::query
