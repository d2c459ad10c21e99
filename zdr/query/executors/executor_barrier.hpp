// The exception barrier around a statement's executors.
//
// Inside the query engine a failure travels one of two ways: a step returns
// its zdr_error_t and leaves its texts in the context's messages, and code
// that cannot return a code (kernels, evaluators, the expression walk, deep
// helpers) throws zdr::api_exception (zdr::throw_api_exception; a failed
// internal check through zdr::throw_internal_error, 0xe3000002 with a text
// naming the check and its line). This barrier is where a thrown failure
// becomes the statement's code and message; nothing in the engine throws a
// bare zdr_error_t.
//
// run_executor_guarded runs the executors in order while the code so far is
// not a failure (the first from code 0); each one's code replaces the
// running code. What escapes an executor becomes a code:
//
//   std::bad_alloc          0xe3000003; logged "unable to allocate memory
//                           locally: {}"
//   zdr::api_exception      its code; logged "exception caught during request
//                           execution: {}"; its text, when not empty, is
//                           appended to the statement's messages
//   other std::exception    0xe3000002; logged as the previous one, no
//                           text in the messages (the standard library's own
//                           failures and the throws whose type a contract
//                           names)
//
// Anything else is not caught here. Messages an executor appended before it
// threw stay.
#pragma once

#include <string>
#include <vector>

#include "zdr/sys/result_code.hpp"

namespace zdr::query {

// The code of the exception being handled; call it only inside a catch
// block. Rethrows what the barrier does not catch.
[[nodiscard]] zdr_error_t executor_exception_code(std::vector<std::string>& messages);

template <typename... Executors>
[[nodiscard]] zdr_error_t run_executor_guarded(std::vector<std::string>& messages, Executors&&... executors)
{
    zdr_error_t code = zdr_e_ok;
    try {
        ((code = is_failure(code) ? code : executors()), ...);
    } catch (...) {
        code = executor_exception_code(messages);
    }
    return code;
}

} // namespace zdr::query
