// Thrift compact protocol, the encoding of Parquet's footer and page headers.
//
//   field header  1 byte: high nibble = id delta from the previous field of
//                 the struct (1..15), low nibble = type; a zero delta is
//                 followed by the id as a zigzag varint
//   types         0 stop, 1 true, 2 false, 3 i8, 4 i16, 5 i32, 6 i64,
//                 7 double, 8 binary, 9 list, 10 set, 11 map, 12 struct
//   integers      i16/i32/i64 zigzag LEB128 varints; i8 one raw byte
//   binary        unsigned varint length, then the bytes
//   list, set     1 byte: high nibble = size (15: a varint size follows),
//                 low nibble = element type; booleans as one byte each
//   map           varint size; when non-zero, 1 byte key type << 4 | value type
//   double        8 bytes little-endian
//
// The reader is for outside input: every length and element count is
// checked against the bytes that remain before anything is taken or
// allocated, varints are at most 10 bytes, and structs nest at most
// max_depth deep. The first failure is kept with its byte offset; every
// later call then fails too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zdr::files::thrift {

enum type : std::uint8_t {
    t_stop = 0,
    t_true = 1,
    t_false = 2,
    t_i8 = 3,
    t_i16 = 4,
    t_i32 = 5,
    t_i64 = 6,
    t_double = 7,
    t_binary = 8,
    t_list = 9,
    t_set = 10,
    t_map = 11,
    t_struct = 12,
};

class reader {
public:
    static constexpr int max_depth = 32;

    reader(const std::uint8_t* data, std::size_t size) noexcept : begin_{data}, p_{data}, end_{data + size} {}

    [[nodiscard]] bool failed() const noexcept { return !error_.empty(); }
    [[nodiscard]] const std::string& error() const noexcept { return error_; }
    [[nodiscard]] std::size_t offset() const noexcept { return static_cast<std::size_t>(p_ - begin_); }
    [[nodiscard]] std::size_t remaining() const noexcept { return static_cast<std::size_t>(end_ - p_); }

    // Struct framing: enter before the first field header, leave after stop.
    bool enter();
    void leave() noexcept { --depth_; }
    // Next field of the current struct; type t_stop ends it. `last_id` is
    // the struct's previous field id, kept by the caller.
    bool field_header(std::uint8_t& type, std::int16_t& id, std::int16_t& last_id);

    bool read_bool(std::uint8_t field_type, bool& out); // a field's type carries its value
    bool read_i8(std::int8_t& out);
    bool read_i16(std::int16_t& out);
    bool read_i32(std::int32_t& out);
    bool read_i64(std::int64_t& out);
    bool read_double(double& out);
    bool read_binary(std::string_view& out);
    bool read_string(std::string& out);
    // Size checked: every element takes at least one byte.
    bool list_header(std::uint8_t& element_type, std::uint32_t& size);
    bool skip(std::uint8_t type);

    // Reads a value of `type` into an integer field, refusing other types.
    bool expect(std::uint8_t actual, std::uint8_t wanted);
    bool fail(const char* what);

private:
    bool varint(std::uint64_t& out);
    bool skip_at(std::uint8_t type, int depth);
    bool skip_list_at(int depth);
    bool skip_map_at(int depth);
    bool skip_struct_at(int depth);

    const std::uint8_t* begin_;
    const std::uint8_t* p_;
    const std::uint8_t* end_;
    int depth_ = 0;
    std::string error_;
};

class writer {
public:
    explicit writer(std::vector<std::uint8_t>& out) noexcept : out_{out} {}

    void begin_struct() { last_ids_.push_back(0); }
    void end_struct()
    {
        out_.push_back(t_stop);
        last_ids_.pop_back();
    }
    void field(std::int16_t id, std::uint8_t type);

    void field_bool(std::int16_t id, bool v) { field(id, v ? t_true : t_false); }
    void field_i32(std::int16_t id, std::int32_t v)
    {
        field(id, t_i32);
        write_i64(v);
    }
    void field_i64(std::int16_t id, std::int64_t v)
    {
        field(id, t_i64);
        write_i64(v);
    }
    void field_binary(std::int16_t id, std::string_view v)
    {
        field(id, t_binary);
        write_binary(v);
    }
    void field_struct(std::int16_t id)
    {
        field(id, t_struct);
        begin_struct();
    }
    void field_list(std::int16_t id, std::uint8_t element_type, std::size_t size)
    {
        field(id, t_list);
        list_header(element_type, size);
    }

    void list_header(std::uint8_t element_type, std::size_t size);
    void write_i64(std::int64_t v); // zigzag varint, also for i16 and i32
    void write_i8(std::int8_t v) { out_.push_back(static_cast<std::uint8_t>(v)); }
    void write_binary(std::string_view v);
    void write_varint(std::uint64_t v);

private:
    std::vector<std::uint8_t>& out_;
    std::vector<std::int16_t> last_ids_;
};

} // namespace zdr::files::thrift
