/*
 * Maps each address to the list of owned objects behind it, in a concurrent hash map whose
 * accessor locks one entry at a time. Both ways of untracking move the list out and erase the
 * entry under that lock, then run the deleters without it. The destructor walks the map with no
 * lock, so other threads must be done with the tracker by then.
 */
#include "zdr/util/objects_tracker.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "zdr/log/log.hpp"

namespace zdr::util {

namespace {

constexpr std::size_t listing_budget = 100;

} // namespace

void objects_tracker::destroy_in_order(entry_list& list) noexcept
{
    // Resetting front to back fixes the order; each reset leaves a null address, so the list's own
    // destruction later frees nothing twice.
    for (tracked_object& o : list) o.object.reset();
}

void objects_tracker::track(const void* key, zdr::detail::invoke_deleter&& object, const char* location)
{
    map_type::accessor a;
    // Finds the entry or creates an empty one, and holds its write lock either way, so two threads
    // tracking under one key append in turn.
    map_.insert(a, key);
    a->second.push_back(tracked_object{std::move(object), location});
}

void objects_tracker::untrack(const void* key)
{
    if (key == nullptr) return;
    entry_list list;
    {
        map_type::accessor a;
        if (!map_.find(a, key)) return;
        list = std::move(a->second);
        map_.erase(a);
    }
    // The deleters run after the entry's lock is released.
    destroy_in_order(list);
}

bool objects_tracker::untrack_labelled(const void* key, const char* location)
{
    return untrack_labelled(key, {location});
}

bool objects_tracker::untrack_labelled(const void* key, std::initializer_list<const char*> locations)
{
    if (key == nullptr) return false;
    entry_list list;
    {
        map_type::accessor a;
        if (!map_.find(a, key)) return false;
        // Only the first object's label counts; a null label matches nothing, not even a null in
        // the list.
        const char* first = a->second.empty() ? nullptr : a->second.front().location;
        if (first == nullptr) return false;
        const auto labelled = [first](const char* l) { return l != nullptr && std::strcmp(first, l) == 0; };
        if (std::ranges::none_of(locations, labelled)) return false;
        list = std::move(a->second);
        map_.erase(a);
    }
    destroy_in_order(list);
    return true;
}

std::size_t objects_tracker::key_count() const { return map_.size(); }

std::size_t objects_tracker::object_count() const
{
    std::size_t n = 0;
    for (const auto& [key, list] : map_) n += list.size();
    return n;
}

objects_tracker::~objects_tracker()
{
    using log::level;
    using log::detail::log_message;
    if (!map_.empty()) {
        try {
            const std::size_t entries = map_.size();
            const std::size_t objects = object_count();
            log_message(level::warning,
                        "At objects tracker destructor, got {} tracked pointers with {} associated objects:", entries,
                        objects);
            // The budget is shared by all keys. With lists of 60 and 50 objects, the first is
            // printed whole and leaves 40; the second prints 40 labels and "...", then 110 - 100 =
            // 10 more are reported.
            std::size_t budget = listing_budget;
            for (const auto& [key, list] : map_) {
                std::string texts;
                const std::size_t listed = list.size() <= budget ? list.size() : budget;
                for (std::size_t i = 0; i < listed; ++i) {
                    if (i != 0) texts += ", ";
                    texts += list[i].location != nullptr ? list[i].location : "";
                }
                if (list.size() <= budget) {
                    log_message(level::warning, " | objects tracked at {}: {}", fmt::ptr(key), texts);
                    budget -= list.size();
                    // The budget ran out exactly at the end of a list, so the remainder is
                    // reported here, and only if objects are left.
                    if (budget == 0 && objects > listing_budget) {
                        log_message(level::warning, " | got {} more objects...", objects - listing_budget);
                        break;
                    }
                } else {
                    log_message(level::warning, " | objects tracked at {}: {}, ...", fmt::ptr(key), texts);
                    log_message(level::warning, " | got {} more objects...", objects - listing_budget);
                    break;
                }
            }
        } catch (...) {
            // Not enough memory for the report: the objects are still destroyed.
        }
    }
    for (auto& [key, list] : map_) destroy_in_order(list);
    map_.clear();
}

} // namespace zdr::util
