// Stand-in for the text renderer: only the flush the map renderer calls,
// doing nothing. The real text renderer replaces this file.
#pragma once

#include <cstdint>

namespace zt::view {

class MapText {
public:
    void flush(uint16_t /*view_id*/, float /*width*/, float /*height*/) {}
};

}  // namespace zt::view
