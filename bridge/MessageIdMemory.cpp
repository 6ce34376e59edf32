#include "bridge/MessageIdMemory.h"

bool MessageIdMemory::seenBefore (int32_t id)
{
    if (ids.count (id) > 0)
        return true;
    ids.insert (id);
    order.push_back (id);
    if (order.size() > capacity)
    {
        ids.erase (order.front());
        order.pop_front();
    }
    return false;
}
