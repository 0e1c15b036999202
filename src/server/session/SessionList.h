// A set of sessions kept in one array in their pointers' order, the order a
// std::set of the pointers keeps: the receiver's stream thread walks its
// streaming sessions twice a block, and a walk through an array touches no
// tree nodes spread over the heap. Changes are rare (a page's Init or
// Uninit) and cost a move of a few pointers.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <vector>

namespace sarv {

class Session;

class SessionList {
public:
    using const_iterator = std::vector<Session*>::const_iterator;

    // False when the session was in already.
    bool insert(Session* session) {
        const auto at = std::lower_bound(items_.begin(), items_.end(), session, std::less<Session*>());
        if (at != items_.end() && *at == session) return false;
        items_.insert(at, session);
        return true;
    }
    // The number removed: 1, or 0 when it was not in.
    size_t erase(Session* session) {
        const auto at = std::lower_bound(items_.begin(), items_.end(), session, std::less<Session*>());
        if (at == items_.end() || *at != session) return 0;
        items_.erase(at);
        return 1;
    }
    size_t count(Session* session) const {
        return std::binary_search(items_.begin(), items_.end(), session, std::less<Session*>()) ? 1 : 0;
    }
    void clear() { items_.clear(); }
    bool empty() const { return items_.empty(); }
    size_t size() const { return items_.size(); }
    const_iterator begin() const { return items_.begin(); }
    const_iterator end() const { return items_.end(); }

private:
    std::vector<Session*> items_;
};

}  // namespace sarv
