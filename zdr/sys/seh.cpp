/*
 * Turns processor faults on covered threads into a line on standard error, an optional dump and an
 * abort. Initialisation stores the dump path, installs the signal handlers and then raises an
 * atomic flag; entering a scope gives the thread a record holding its nesting depth, text buffer,
 * alternate stack and stack limit. The handler reads that record through a thread-local pointer,
 * classifies the signal, has it described and ends the process; without a usable record it hands
 * the signal to the previous handler. One spin lock guards the path and the installed handlers,
 * while the flag is also read without it. Scopes entered before initialisation get no record, and
 * those left after shutdown leave theirs for thread exit to free.
 */
#include "zdr/sys/seh.hpp"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include "zdr/io/file.hpp"
#include "zdr/sys/error_dump.hpp"
#include "zdr/sys/fixed_text.hpp"
#include "zdr/sys/system_info.hpp"

namespace zdr::sys {

namespace {

// The signals of synchronous processor faults.
constexpr int fault_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
// The position of a signal in this list is also its slot in g_previous, so both arrays must keep
// the same length and order.
constexpr std::size_t fault_signal_count = sizeof fault_signals / sizeof fault_signals[0];

// The alternate stack also runs the dump writer, whose symbol reader needs
// room; pages are only committed when touched.
constexpr std::size_t alt_stack_size = 1024 * 1024;

// Spin lock usable from a fault handler: initialisation, shutdown and the
// writing of dumps take it, so dumps of two faulting threads never
// interleave.
class spin_lock {
public:
    // Waits with growing pauses before giving up the processor: rounds of 1, 2, 4, 8 and 16
    // pauses, 31 in all, then sched_yield on each further try. The acquire order pairs with the
    // release in unlock, so the new holder sees what the last one wrote. The lock is not
    // recursive: a thread that takes it twice waits forever.
    void lock() noexcept
    {
        int pauses = 1;
        while (flag_.test_and_set(std::memory_order_acquire)) {
            if (pauses <= 16) {
                for (int i = 0; i < pauses; ++i) {
#if defined(__x86_64__) || defined(__i386__)
                    __builtin_ia32_pause();
#endif
                }
                pauses *= 2;
            } else {
                ::sched_yield();
            }
        }
    }
    void unlock() noexcept { flag_.clear(std::memory_order_release); }

private:
    std::atomic_flag flag_ = ATOMIC_FLAG_INIT;
};

spin_lock g_lock;
// Stored with release after the path, the debugger flag and the handlers are in place; a thread
// that reads true with acquire therefore sees all of them.
std::atomic<bool> g_initialized{false};
// Sampled once per initialisation. A debugger attached later does not change it, so the enter and
// leave calls of one initialised period take the same branch.
std::atomic<bool> g_debugger{false};
// The dump path as a NUL-terminated text for the handler (empty: no dump),
// and as a path for readers outside it. Both change only under g_lock.
char g_dump_path[PATH_MAX] = {};
std::filesystem::path g_dump_path_copy;
// Holds the actions that were in force before install_handlers, for pass_on and remove_handlers;
// its contents mean something only after an installation.
struct sigaction g_previous[fault_signal_count];
bool g_handlers_installed = false;

// Belongs to one thread and is created by its outermost scope. The handler must not allocate, so
// everything it needs is prepared here in advance. A null buffer or alternate stack, or a
// stack_low of 0, means that this part could not be obtained; the handler then does without it.
struct seh_translation_record {
    int depth = 0;
    std::shared_ptr<char[]> buffer;
    void* alt_stack = nullptr;
    stack_t previous_alt_stack{};
    std::uintptr_t stack_low = 0; // lowest address of the thread's stack
};

// Read by the handler: a plain pointer, no construction guard.
thread_local seh_translation_record* t_record = nullptr;

// Must run on the thread that owns the record, because sigaltstack acts on the calling thread
// only.
void release_record(seh_translation_record* rec) noexcept
{
    if (rec->alt_stack != nullptr) {
        // The earlier stack is put back only if ours is still the registered one; if other code
        // has registered its own since, that registration stays. The switch comes before munmap,
        // as the kernel would otherwise keep delivering signals onto unmapped memory.
        stack_t current{};
        if (::sigaltstack(nullptr, &current) == 0 && current.ss_sp == rec->alt_stack) {
            stack_t restore = rec->previous_alt_stack;
            // A null base means that the thread had no alternate stack before, so the alternate
            // stack is switched off instead of restored.
            if (restore.ss_sp == nullptr) restore.ss_flags = SS_DISABLE;
            ::sigaltstack(&restore, nullptr);
        }
        ::munmap(rec->alt_stack, alt_stack_size);
    }
    delete rec;
}

// Frees a record left behind (a scope left after shutdown) when the thread ends.
struct record_reaper {
    ~record_reaper()
    {
        if (t_record != nullptr) {
            release_record(t_record);
            t_record = nullptr;
        }
    }
};
thread_local record_reaper t_reaper;

// Uses plain write, which may be called in a signal handler, unlike stdio. A short write continues
// with the rest and EINTR is retried; any other error or a result of 0 drops the remaining text.
void write_stderr(const char* s) noexcept
{
    std::size_t n = std::strlen(s);
    while (n != 0) {
        const ssize_t w = ::write(STDERR_FILENO, s, n);
        if (w <= 0) {
            if (w < 0 && errno == EINTR) continue;
            return;
        }
        s += w;
        n -= static_cast<std::size_t>(w);
    }
}

int signal_index(int sig) noexcept
{
    for (std::size_t i = 0; i < fault_signal_count; ++i)
        if (fault_signals[i] == sig) return static_cast<int>(i);
    return -1;
}

// Gives a fault that is not ours back to the handler we replaced. A
// synchronous fault repeats when the handler returns; a signal sent by a
// process is raised again.
void pass_on(int sig, const siginfo_t* info) noexcept
{
    // Reinstating the old action comes first: a synchronous fault runs its instruction again on
    // return and must then meet that action, not this handler. An si_code of 0 or less marks a
    // signal sent by software, which would not repeat, hence the raise. As the signal is blocked
    // while its handler runs, the raised one is delivered after the return.
    const int i = signal_index(sig);
    if (i >= 0) ::sigaction(sig, &g_previous[i], nullptr);
    if (info == nullptr || info->si_code <= 0) ::raise(sig);
}

// Needs a non-null info, which the handler has checked. For SIGFPE and SIGILL, si_addr is the
// address of the faulting instruction, not of data.
fault_record make_fault_record(int sig, const siginfo_t* info, const void* context,
                               const seh_translation_record& rec) noexcept
{
    fault_record f;
    f.address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    // Stays 0 on platforms other than x86-64, where a SIGSEGV is therefore reported as a read.
    std::uint64_t error_bits = 0;
#if defined(__x86_64__)
    const auto* uc = static_cast<const ucontext_t*>(context);
    const auto& g = uc->uc_mcontext.gregs;
    f.instruction_pointer = static_cast<std::uint64_t>(g[REG_RIP]);
    const int regs[8] = {REG_RAX, REG_RBX, REG_RCX, REG_RDX, REG_RSI, REG_RDI, REG_RSP, REG_RBP};
    for (int i = 0; i < 8; ++i) f.registers[i] = static_cast<std::uint64_t>(g[regs[i]]);
    error_bits = static_cast<std::uint64_t>(g[REG_ERR]);
#else
    (void)context;
#endif
    switch (sig) {
    case SIGSEGV: {
        // Example: error code 0x6 has bit 1 set and gives a write, 0x14 has bit 4 set and gives an
        // execute, 0x4 has neither and gives a read. Bit 4 is tested first.
        f.kind = fault_kind::access_violation;
        // Page-fault error code: bit 1 a write, bit 4 an instruction fetch.
        f.access = (error_bits & 0x10) != 0  ? access_kind::execute
                   : (error_bits & 0x2) != 0 ? access_kind::write
                                             : access_kind::read;
        // A fault just below the lowest address of the thread's stack (its
        // guard area) is the stack running out.
        constexpr std::uintptr_t below = 1024 * 1024;
        constexpr std::uintptr_t above = 64 * 1024;
        // With low = 0x10000000 the range runs from 0x0ff00000 up to, but not including,
        // 0x10010000, so a fault at 0x0fff0000 counts as a stack overflow. Adding to the address
        // instead of subtracting from low avoids an underflow when low is small. A low of 0 means
        // the stack limit is not known and skips the test.
        const std::uintptr_t low = rec.stack_low;
        if (low != 0 && f.address + below >= low && f.address < low + above) f.kind = fault_kind::stack_overflow;
        break;
    }
    case SIGBUS: f.kind = info->si_code == BUS_ADRALN ? fault_kind::misaligned_data : fault_kind::in_page_error; break;
    case SIGFPE:
        switch (info->si_code) {
        case FPE_INTDIV: f.kind = fault_kind::integer_divide_by_zero; break;
        case FPE_INTOVF: f.kind = fault_kind::integer_overflow; break;
        case FPE_FLTDIV: f.kind = fault_kind::float_divide_by_zero; break;
        case FPE_FLTOVF: f.kind = fault_kind::float_overflow; break;
        case FPE_FLTUND: f.kind = fault_kind::float_underflow; break;
        case FPE_FLTRES: f.kind = fault_kind::float_inexact_result; break;
        case FPE_FLTINV: f.kind = fault_kind::float_invalid_operation; break;
        case FPE_FLTSUB: f.kind = fault_kind::array_bounds_exceeded; break;
        default: f.kind = fault_kind::unknown; break;
        }
        break;
    case SIGILL:
        f.kind = (info->si_code == ILL_PRVOPC || info->si_code == ILL_PRVREG) ? fault_kind::privileged_instruction
                                                                              : fault_kind::illegal_instruction;
        break;
    default: f.kind = fault_kind::unknown; break;
    }
    return f;
}

// Runs on the faulting thread, on its alternate stack if it has one. Returns only after pass_on;
// every other path ends in abort_process.
void fault_handler(int sig, siginfo_t* info, void* context)
{
    const int saved_errno = errno;
    seh_translation_record* rec = t_record;
    // A thread has no record outside its scopes, or if a debugger was found at initialisation. An
    // si_code of 0 or less means that the signal was sent by software, so it describes no fault of
    // this thread.
    if (rec == nullptr || rec->depth <= 0 || !g_initialized.load(std::memory_order_acquire) || info == nullptr ||
        info->si_code <= 0) {
        pass_on(sig, info);
        errno = saved_errno;
        return;
    }

    const fault_record fault = make_fault_record(sig, info, context, *rec);
    // Without a buffer the size is passed as 0, which makes describe_seh choose a fixed text.
    const char* text = describe_seh(fault, rec->buffer.get(), rec->buffer ? seh_description_size : 0);
    // The text goes out before the lock is taken, so it is visible even if the thread then has to
    // wait for another dump or the dump file cannot be opened.
    write_stderr("zdr: fatal fault, the process ends: ");
    write_stderr(text);
    write_stderr("\n");

    g_lock.lock();
    if (g_dump_path[0] != '\0') {
        io::file f;
        (void)f.open(g_dump_path, io::open_mode::append);
        if (f.is_open()) write_error_dump(f, text);
        f.close();
    }
    g_lock.unlock();
    abort_process();
}

void install_handlers() noexcept
{
    // Called with g_lock held. A second installation would save fault_handler itself in
    // g_previous, and pass_on would then hand a fault back to this same handler without end.
    if (g_handlers_installed) return;
    struct sigaction sa {};
    sa.sa_sigaction = &fault_handler;
    // SA_SIGINFO supplies the siginfo and context arguments. SA_ONSTACK selects the alternate
    // stack; without it the handler could not start once the normal stack is used up.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (std::size_t i = 0; i < fault_signal_count; ++i) ::sigaction(fault_signals[i], &sa, &g_previous[i]);
    g_handlers_installed = true;
}

void remove_handlers() noexcept
{
    if (!g_handlers_installed) return;
    for (std::size_t i = 0; i < fault_signal_count; ++i) ::sigaction(fault_signals[i], &g_previous[i], nullptr);
    g_handlers_installed = false;
}

// Hexadecimal of v, at least `min_digits` digits, into out; returns the length.
std::size_t put_hex(char* out, std::uint64_t v, int min_digits) noexcept
{
    // Digits are filled from the right end of a 16-character array: v = 0x2a with min_digits 4
    // stores 'a', '2', '0', '0' and yields "002a". The do loop gives 0 one digit. min_digits must
    // not exceed 16, out needs room for 16 characters in the worst case, and no terminating zero
    // is written.
    static constexpr char hex[] = "0123456789abcdef";
    char digits[16];
    int n = 0;
    do {
        digits[15 - n++] = hex[v & 0xf];
        v >>= 4;
    } while (v != 0);
    while (n < min_digits) digits[15 - n++] = '0';
    std::memcpy(out, digits + 16 - n, static_cast<std::size_t>(n));
    return static_cast<std::size_t>(n);
}

} // namespace

// ---------------------------------------------------------------------------

seh_error::seh_error(std::string message, std::shared_ptr<char[]> description_buffer)
    : message_(std::move(message)), buffer_(std::move(description_buffer))
{}

seh_error::~seh_error() = default;

// The pointer refers to the exception's own string and is valid only as long as that object lives
// unchanged.
const char* seh_error::what() const noexcept { return message_.c_str(); }

void install_fatal_handlers() noexcept
{
    // Exceptions that nobody catches, or that leave a noexcept function, thus end in abort_process
    // too.
    std::set_terminate([] { abort_process(); });
}

void abort_process() noexcept { std::abort(); }

boost::system::error_code init_error_handling(const std::filesystem::path& dump_path)
{
    try {
        (void)os_description(); // cached now: the dump must not build it in a fault
        std::lock_guard guard(g_lock);
        // The state is set up once; a later call leaves the first path in force, whatever path it
        // passes, and returns success.
        if (!g_initialized.load(std::memory_order_relaxed)) {
            const std::string& text = dump_path.native();
            // The terminating zero must fit as well: with a PATH_MAX of 4096, a path of 4095 bytes
            // is accepted and one of 4096 is refused. A refusal happens before anything is
            // changed, so error handling stays uninitialised.
            if (text.size() >= sizeof g_dump_path)
                return boost::system::errc::make_error_code(boost::system::errc::filename_too_long);
            std::memcpy(g_dump_path, text.c_str(), text.size() + 1);
            g_dump_path_copy = dump_path;
            g_debugger.store(is_debugger_present(), std::memory_order_relaxed);
            // Handlers go in before the flag is raised; a fault between the two steps finds the
            // flag false and is passed on.
            install_handlers();
            g_initialized.store(true, std::memory_order_release);
            if (!text.empty()) {
                if (const auto ec = check_dump_file(dump_path)) return ec;
            }
        }
        return {};
    } catch (...) {
        return boost::system::errc::make_error_code(boost::system::errc::interrupted);
    }
}

void shutdown_error_handling() noexcept
{
    std::lock_guard guard(g_lock);
    if (!g_initialized.load(std::memory_order_relaxed)) return;
    // The flag falls first, so a fault arriving during the removal is passed on. A handler already
    // past its check and waiting for g_lock finds the path empty afterwards and writes no dump.
    g_initialized.store(false, std::memory_order_release);
    remove_handlers();
    g_dump_path[0] = '\0';
    g_dump_path_copy.clear();
}

bool error_handling_initialized() noexcept { return g_initialized.load(std::memory_order_acquire); }

std::filesystem::path dump_file_path()
{
    std::lock_guard guard(g_lock);
    return g_dump_path_copy;
}

void seh_translation_enter() noexcept
{
    // Without initialisation, or under a debugger, no record is made and the thread's faults go to
    // the previous handler.
    if (!g_initialized.load(std::memory_order_acquire) || g_debugger.load(std::memory_order_relaxed)) return;
    // Only the outermost scope builds a record; nested ones just count, so two enters and two
    // leaves move the depth through 1, 2, 1, 0.
    if (t_record != nullptr) {
        ++t_record->depth;
        return;
    }
    auto* rec = new (std::nothrow) seh_translation_record;
    // The thread then stays uncovered; the matching leave finds no record and does nothing.
    if (rec == nullptr) return;
    try {
        rec->buffer = std::shared_ptr<char[]>(new char[seh_description_size]());
    } catch (...) {
        // Faults on this thread are still described, with the fixed texts.
    }

    // The thread's own alternate stack: the handler must run even when the
    // fault is the stack running out.
    void* stack =
        ::mmap(nullptr, alt_stack_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    // If the mapping or the registration fails, the thread is still covered, but the handler runs
    // on whichever stack the thread already has for signals.
    if (stack != MAP_FAILED) {
        stack_t ss{};
        ss.ss_sp = stack;
        ss.ss_size = alt_stack_size;
        ss.ss_flags = 0;
        if (::sigaltstack(&ss, &rec->previous_alt_stack) == 0)
            rec->alt_stack = stack;
        else
            ::munmap(stack, alt_stack_size);
    }

    // The stack's lowest address is looked up now because the handler only compares against it. On
    // failure stack_low stays 0 and a stack overflow is reported as an access violation.
    pthread_attr_t attr;
    if (::pthread_getattr_np(::pthread_self(), &attr) == 0) {
        void* addr = nullptr;
        std::size_t size = 0;
        if (::pthread_attr_getstack(&attr, &addr, &size) == 0) rec->stack_low = reinterpret_cast<std::uintptr_t>(addr);
        ::pthread_attr_destroy(&attr);
    }

    rec->depth = 1;
    (void)&t_reaper; // arranges the clean-up at thread exit
    // Published last, when the record is complete: a fault during the set-up still sees a null
    // pointer and is passed on.
    t_record = rec;
}

void seh_translation_leave() noexcept
{
    // After shutdown this returns before touching the record, which then stays with its depth
    // until record_reaper frees it at thread exit.
    if (!g_initialized.load(std::memory_order_acquire) || g_debugger.load(std::memory_order_relaxed)) return;
    seh_translation_record* rec = t_record;
    if (rec == nullptr) return;
    if (--rec->depth > 0) return;
    // Cleared before the release, so a fault inside release_record cannot reach a record that is
    // being torn down.
    t_record = nullptr;
    release_record(rec);
}

int seh_translation_depth() noexcept { return t_record != nullptr ? t_record->depth : 0; }

namespace {

// The text of a fault of any kind but an access violation (none for that).
const char* fault_kind_text(fault_kind kind) noexcept
{
    // The texts are string literals, so the handler can use them without allocating. A null result
    // for access_violation tells describe_seh to build the text itself. There is no default case;
    // a value outside the enumeration reaches the last return.
    switch (kind) {
    case fault_kind::guard_page: return "The thread accessed memory allocated with the PAGE_GUARD modifier.";
    case fault_kind::misaligned_data:
        return "The thread tried to read or write data that is misaligned on hardware that does not provide "
               "alignment. For example, 16-bit values must be aligned on 2-byte boundaries; 32-bit values on 4-byte "
               "boundaries, and so on.";
    case fault_kind::breakpoint: return "A breakpoint was encountered.";
    case fault_kind::single_step:
        return "A trace trap or other single-instruction mechanism signaled that one instruction has been executed.";
    case fault_kind::frame_consolidation: return "A frame consolidation has been executed.";
    case fault_kind::access_violation: return nullptr;
    case fault_kind::in_page_error:
        return "The thread tried to access a page that was not present, and the system was unable to load the page. "
               "For example, this exception might occur if a network connection is lost while running a program over "
               "the network.";
    case fault_kind::invalid_handle:
        return "The thread used a handle to a kernel object that was invalid (probably because it had been closed.)";
    case fault_kind::illegal_instruction: return "The thread tried to execute an invalid instruction.";
    case fault_kind::noncontinuable:
        return "The thread tried to continue execution after a noncontinuable exception occurred.";
    case fault_kind::invalid_disposition:
        return "An exception handler returned an invalid disposition to the exception dispatcher. Programmers using a "
               "high-level language such as C should never encounter this exception.";
    case fault_kind::array_bounds_exceeded:
        return "The thread tried to access an array element that is out of bounds and the underlying hardware "
               "supports bounds checking.";
    case fault_kind::float_denormal_operand:
        return "One of the operands in a floating-point operation is denormal. A denormal value is one that is too "
               "small to represent as a standard floating-point value.";
    case fault_kind::float_divide_by_zero:
        return "The thread tried to divide a floating-point value by a floating-point divisor of zero.";
    case fault_kind::float_inexact_result:
        return "The result of a floating-point operation cannot be represented exactly as a decimal fraction.";
    case fault_kind::float_invalid_operation:
        return "This exception represents any floating-point exception not included in this list.";
    case fault_kind::float_overflow:
        return "The exponent of a floating-point operation is greater than the magnitude allowed by the corresponding "
               "type.";
    case fault_kind::float_stack_check:
        return "The stack overflowed or underflowed as the result of a floating-point operation.";
    case fault_kind::float_underflow:
        return "The exponent of a floating-point operation is less than the magnitude allowed by the corresponding "
               "type.";
    case fault_kind::integer_divide_by_zero:
        return "The thread tried to divide an integer value by an integer divisor of zero.";
    case fault_kind::integer_overflow:
        return "The result of an integer operation caused a carry out of the most significant bit of the result.";
    case fault_kind::privileged_instruction:
        return "The thread tried to execute an instruction whose operation is not allowed in the current machine "
               "mode.";
    case fault_kind::stack_overflow: return "The thread used up its stack.";
    case fault_kind::unknown: return "SEH UNKNOWN EXCEPTION.";
    }
    return "SEH UNKNOWN EXCEPTION.";
}

// "Read access violation at address 0x... (rip = 0x...)" and the register
// line, written into the caller's buffer.
const char* describe_access_violation(const fault_record& fault, char* buffer, std::size_t size) noexcept
{
    // The text ends with a zero within the size.
    fixed_text t{buffer, size - 1};
    switch (fault.access) {
    case access_kind::read: t.put("Read"); break;
    case access_kind::write: t.put("Write"); break;
    case access_kind::execute: t.put("Dep"); break;
    case access_kind::unknown: t.put("Unknown type of"); break;
    }
    char hex[16];
    t.put(" access violation at address 0x");
    t.put(hex, put_hex(hex, fault.address, 16));
    t.put(" (rip = 0x");
    t.put(hex, put_hex(hex, fault.instruction_pointer, 16));
    t.put(")");

    // The register line is kept to 254 characters.
    char regs[256];
    fixed_text r{regs, 254};
    static constexpr const char* names[8] = {"rax", "rbx", "rcx", "rdx", "rsi", "rdi", "rsp", "rbp"};
    r.put("\n");
    for (int i = 0; i < 8; ++i) {
        if (i != 0) r.put(" | ");
        r.put(names[i]);
        r.put(" = 0x");
        // "{:#016x}": zero-filled to 16 characters including the "0x".
        r.put(hex, put_hex(hex, fault.registers[i], 14));
    }
    // Copied by length, as regs is given no terminating zero here.
    t.put(regs, r.size);
    buffer[t.size] = '\0';
    return buffer;
}

} // namespace

const char* describe_seh(const fault_record& fault, char* buffer, std::size_t size) noexcept
{
    // The result is either a string literal or the caller's buffer, so it must not be freed, and
    // in the second case it lives only as long as the buffer does.
    if (const char* text = fault_kind_text(fault.kind)) return text;
    if (buffer == nullptr || size == 0)
        return "The thread tried to read from or write to a virtual address for which it does not have the "
               "appropriate access.";
    return describe_access_violation(fault, buffer, size);
}

} // namespace zdr::sys
