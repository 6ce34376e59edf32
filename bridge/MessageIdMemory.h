#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_set>

/** The bridge message ids received most recently. It forgets the oldest id, not the
    smallest: a client whose ids restart low after a page reload still gets its new
    messages handled instead of having them taken for repeats. */
class MessageIdMemory
{
public:
    explicit MessageIdMemory (size_t capacityToUse = 100) : capacity (capacityToUse) {}

    /** True when the id was already remembered; otherwise remembers it. */
    bool seenBefore (int32_t id);
    size_t size() const noexcept { return order.size(); }

private:
    size_t capacity;
    std::deque<int32_t> order;
    std::unordered_set<int32_t> ids;
};
