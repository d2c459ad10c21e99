#include <algorithm>
#include <cmath>

#include "zdr/finance/crypto/coinbase/execution_engine.hpp"

namespace zdr::finance::coinbase {

namespace {

bool orderable(double price, double size) noexcept { return !std::isnan(price) && !std::isnan(size); }

} // namespace

template <int N>
const book_order* order_map<N>::find(const order_id& id) const noexcept
{
    const auto it = index_.find(id);
    return it == index_.end() ? nullptr : &*it->second;
}

template <int N>
bool order_map<N>::add(const order_id& id, double price, double size, std::uint64_t sequence)
{
    if (!orderable(price, size)) return false;
    if (index_.contains(id)) return false;
    const auto [pos, inserted] = orders_.insert(book_order{id, sequence, price, size});
    if (!inserted) return false; // cannot happen: ids are unique within the set
    try {
        index_.emplace(id, pos);
    } catch (...) {
        orders_.erase(pos);
        throw;
    }
    return true;
}

template <int N>
bool order_map<N>::update(const book_order& held, double price, double size, std::uint64_t sequence)
{
    if (!orderable(price, size)) return false;
    const auto it = index_.find(held.id);
    if (it == index_.end() || &*it->second != &held) return false;
    auto node = orders_.extract(it->second);
    node.value().price = price;
    node.value().size = size;
    node.value().sequence = sequence;
    // The id is unique, so the re-insertion always finds its place.
    it->second = orders_.insert(std::move(node)).position;
    return true;
}

template <int N>
bool order_map<N>::erase(const order_id& id)
{
    const auto it = index_.find(id);
    if (it == index_.end()) return false;
    orders_.erase(it->second);
    index_.erase(it);
    return true;
}

template <int N>
void order_map<N>::assign(std::span<const book_order> orders)
{
    clear();
    index_.reserve(orders.size());
    for (const auto& o : orders) {
        if (!orderable(o.price, o.size) || index_.contains(o.id)) continue;
        // With the end as hint, a list already in set order costs constant time per order.
        const auto pos = orders_.emplace_hint(orders_.end(), o);
        index_.emplace(o.id, pos);
    }
}

template <int N>
void order_map<N>::clear() noexcept
{
    index_.clear();
    orders_.clear();
}

template <int N>
std::vector<book_entry> order_map<N>::entries() const
{
    std::vector<book_entry> out;
    out.reserve(orders_.size());
    for (const auto& o : orders_) out.push_back(book_entry{o.price, o.size, o.id});
    // Ascending by price, then size, then id bytes. The book holds no NaN, so
    // this is a strict weak order and any sort is safe on it.
    std::sort(out.begin(), out.end(), [](const book_entry& x, const book_entry& y) {
        if (x.price != y.price) return x.price < y.price;
        if (x.size != y.size) return x.size < y.size;
        return detail::compare_ids(x.id, y.id) < 0;
    });
    return out;
}

template class order_map<2>;
template class order_map<1>;

} // namespace zdr::finance::coinbase
