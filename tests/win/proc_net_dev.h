// Received bytes per interface straight from /proc/net/dev, for the live
// network tests to check the layer and the source against.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace zt::test {

inline std::map<std::string, uint64_t> proc_net_dev_rx_bytes() {
    std::ifstream in("/proc/net/dev");
    std::map<std::string, uint64_t> out;
    std::string line;
    while (std::getline(in, line)) {
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        name.erase(0, name.find_first_not_of(' '));
        uint64_t bytes = 0;
        std::istringstream(line.substr(colon + 1)) >> bytes;
        out[name] = bytes;
    }
    return out;
}

}  // namespace zt::test
