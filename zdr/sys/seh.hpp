// Processor faults and the error-handling set-up of the process.
//
// A thread is covered while it is inside a translation scope
// (seh_translation_scope). On a covered thread, a synchronous fault (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL) is caught on the thread's own alternate signal
// stack, so a stack overflow is caught too. The handler builds a description
// of the fault in the thread's preallocated buffer, writes it to standard
// error, appends the fatal-error dump (error_dump.hpp) to the dump file when
// one was configured, and ends the process with abort(): after a wild write
// or a stack overflow the process state cannot be trusted, so a fault is
// never turned into an exception that the program would continue after.
//
// seh_error remains the exception type for code that wants to report a
// fault description through the ordinary error paths (the C API barrier
// maps it to an internal error).
//
// A fault on a thread outside every scope, before initialisation, or while
// a debugger is attached is left to the previous handler (by default the
// process ends with the signal, or the debugger stops).
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>

#include <boost/system/error_code.hpp>

namespace zdr::sys {

// Size of a thread's description buffer.
inline constexpr std::size_t seh_description_size = 1024;

class seh_error : public std::exception {
public:
    seh_error(std::string message, std::shared_ptr<char[]> description_buffer);
    ~seh_error() override;
    [[nodiscard]] const char* what() const noexcept override;

private:
    std::string message_;
    std::shared_ptr<char[]> buffer_;
};

// The terminate handler becomes abort_process. Called first thing by main.
void install_fatal_handlers() noexcept;
// Ends the process at once through abort(), without a message.
[[noreturn]] void abort_process() noexcept;

// Starts fault handling for the process. A non-empty `dump_path` is checked
// first (check_dump_file): the error is returned when the file cannot be
// appended to (the state stays set; the caller shuts down). A second call
// while initialised changes nothing. Any exception becomes EINTR.
boost::system::error_code init_error_handling(const std::filesystem::path& dump_path);
void shutdown_error_handling() noexcept;
[[nodiscard]] bool error_handling_initialized() noexcept;

void seh_translation_enter() noexcept;
void seh_translation_leave() noexcept;
// Depth of the calling thread's scopes (0 when it is not covered).
[[nodiscard]] int seh_translation_depth() noexcept;

class seh_translation_scope {
public:
    seh_translation_scope() noexcept { seh_translation_enter(); }
    ~seh_translation_scope() { seh_translation_leave(); }
    seh_translation_scope(const seh_translation_scope&) = delete;
    seh_translation_scope& operator=(const seh_translation_scope&) = delete;
};

// What a fault was, independent of how the platform reported it.
enum class fault_kind : std::uint8_t {
    guard_page,
    misaligned_data,
    breakpoint,
    single_step,
    frame_consolidation,
    access_violation,
    in_page_error,
    invalid_handle,
    illegal_instruction,
    noncontinuable,
    invalid_disposition,
    array_bounds_exceeded,
    float_denormal_operand,
    float_divide_by_zero,
    float_inexact_result,
    float_invalid_operation,
    float_overflow,
    float_stack_check,
    float_underflow,
    integer_divide_by_zero,
    integer_overflow,
    privileged_instruction,
    stack_overflow,
    unknown,
};

enum class access_kind : std::uint8_t { read, write, execute, unknown };

struct fault_record {
    fault_kind kind = fault_kind::unknown;
    access_kind access = access_kind::unknown; // access violations only
    std::uint64_t address = 0;                 // the address accessed
    std::uint64_t instruction_pointer = 0;
    // rax, rbx, rcx, rdx, rsi, rdi, rsp, rbp on x86-64 (zeros elsewhere)
    std::uint64_t registers[8] = {};
};

// The description of a fault: a fixed text, or for an access violation with
// a buffer, the text built in the buffer:
//   "Write access violation at address 0x0000000000000000 (rip = 0x...)"
//   "\nrax = 0x... | rbx = 0x... | ... | rbp = 0x..."
// Allocates nothing (usable in the fault handler).
const char* describe_seh(const fault_record& fault, char* buffer, std::size_t size) noexcept;

// The dump file path set by init_error_handling (empty when none).
[[nodiscard]] std::filesystem::path dump_file_path();

} // namespace zdr::sys
