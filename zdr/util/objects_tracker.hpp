// Keeps alive the objects behind addresses handed out to the caller of the
// client library (a result table, a buffer, a status document...).
//
// The code that hands an address out tracks, under that address, every
// object that must live as long as the caller holds it; when the caller
// gives the address back, untrack() destroys them, first tracked first.
// Whatever is still tracked when the tracker is destroyed (with its client
// handle) is reported as a leak at warning level and destroyed.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <utility>

#include <boost/container/small_vector.hpp>
#include <oneapi/tbb/concurrent_hash_map.h>

namespace zdr::detail {

// An owned object as a deleter and an address. Moving leaves a null
// address behind, so the moved-from pair destroys nothing.
class invoke_deleter {
public:
    using deleter_type = void (*)(void*);

    invoke_deleter() noexcept = default;
    invoke_deleter(deleter_type deleter, void* object) noexcept : deleter_(deleter), object_(object) {}
    invoke_deleter(invoke_deleter&& other) noexcept
        : deleter_(other.deleter_), object_(std::exchange(other.object_, nullptr))
    {}
    invoke_deleter& operator=(invoke_deleter&& other) noexcept
    {
        if (this != &other) {
            reset();
            deleter_ = other.deleter_;
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }
    invoke_deleter(const invoke_deleter&) = delete;
    invoke_deleter& operator=(const invoke_deleter&) = delete;
    ~invoke_deleter() { reset(); }

    // Owns `p`, destroyed with delete.
    template <typename T>
    static invoke_deleter owning(T* p) noexcept
    {
        return {[](void* q) { delete static_cast<T*>(q); }, p};
    }

    void reset() noexcept
    {
        if (object_ != nullptr) deleter_(std::exchange(object_, nullptr));
    }
    [[nodiscard]] void* get() const noexcept { return object_; }

private:
    deleter_type deleter_ = nullptr;
    void* object_ = nullptr;
};

} // namespace zdr::detail

namespace zdr::util {

class objects_tracker {
public:
    objects_tracker() = default;
    ~objects_tracker();
    objects_tracker(const objects_tracker&) = delete;
    objects_tracker& operator=(const objects_tracker&) = delete;

    // Takes ownership of `object` under `key`; a second object under the same
    // key joins the first. `location` is a static description ("query
    // result"), never copied or freed.
    void track(const void* key, zdr::detail::invoke_deleter&& object, const char* location);
    // Destroys everything tracked under `key`; a null or unknown key does nothing.
    void untrack(const void* key);
    // Destroys everything tracked under `key` when the first object tracked
    // there carries the label `location` (compared as text); true when it did.
    // A null, unknown or differently labelled key is left alone: nothing
    // behind it is read or freed, so a caller may hand back any address.
    [[nodiscard]] bool untrack_labelled(const void* key, const char* location);
    // The same for a key whose first object carries any of `locations`: one
    // look-up under the key's lock, so the label checked is the label of what
    // is destroyed.
    [[nodiscard]] bool untrack_labelled(const void* key, std::initializer_list<const char*> locations);

    // Number of keys and of objects tracked (not synchronised with writers).
    [[nodiscard]] std::size_t key_count() const;
    [[nodiscard]] std::size_t object_count() const;

private:
    struct tracked_object {
        zdr::detail::invoke_deleter object;
        const char* location;
    };
    // One object stays inline: the common case allocates only the map node.
    using entry_list = boost::container::small_vector<tracked_object, 1>;
    using map_type = tbb::concurrent_hash_map<const void*, entry_list>;

    static void destroy_in_order(entry_list& list) noexcept;

    map_type map_;
};

} // namespace zdr::util
