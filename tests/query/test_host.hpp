// A query host over the fake cluster, and one query run through the entry
// with its outcome read back from the C view.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tests/query/fake_cluster.hpp"
#include "zdr/client/user_properties.hpp"
#include "zdr/query/dispatch/query_entry.hpp"
#include "zdr/util/objects_tracker.hpp"
#include "zdr/zdr_api.h"

namespace zdr::test {

struct query_outcome {
    zdr_error_t code = zdr_e_ok;
    const zdr_query_result_t* view = nullptr;

    [[nodiscard]] bool has_result() const noexcept { return view != nullptr; }
    [[nodiscard]] std::string message() const
    {
        return view == nullptr ? std::string{} : std::string{view->message.data, view->message.length};
    }
};

class test_host {
public:
    test_host() { properties.set_enabled(true); }

    query_outcome run(const std::string& text)
    {
        query_outcome outcome;
        zdr_query_result_t* view = nullptr;
        outcome.code = query::run_query(host, text.data(), text.data() + text.size(), &view);
        outcome.view = view;
        return outcome;
    }

    // Gives a result back, as the C caller does.
    void release(const query_outcome& outcome) { tracker.untrack(outcome.view); }

    [[nodiscard]] std::optional<std::string> property(const std::string& key) const
    {
        std::string value;
        if (properties.get(key, value) != zdr_e_ok) return std::nullopt;
        return value;
    }

    client::user_properties properties;
    util::objects_tracker tracker;
    fake_cluster cluster;
    query::query_host host{properties, tracker, cluster};
};

} // namespace zdr::test
