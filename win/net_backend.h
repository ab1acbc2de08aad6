// The network source: bytes, packets and errors received and sent by every
// network interface, each interface's link state, and the bytes received
// and sent over all hardware interfaces.
//
// Interfaces are keyed by their GUID, so a key survives reordering and
// reboots. Loopback, tunnel, filter and end-point interfaces are left out.
// All byte, packet and error values are the system's running totals,
// written as counters; the totals are left missing on a tick whose set of
// hardware interfaces differs from the previous tick's (an empty table
// included), so that an interface coming or going never shows up as its
// lifetime byte count in one rate.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/backend.h"
#include "win/counter_query.h"
#include "win/os.h"
#include "win/os_backend.h"

namespace zt::win {

// One interface registered at describe time.
struct NetInterfaceEntry {
    std::string key;  // the interface key, without "net."
    int32_t rx = kNoId;
    int32_t tx = kNoId;
    int32_t rx_packets = kNoId;
    int32_t tx_packets = kNoId;
    int32_t rx_errors = kNoId;
    int32_t tx_errors = kNoId;
    int32_t up = kNoId;
};

class NetBackend final : public Backend {
public:
    explicit NetBackend(os::Os& os) : os_(os) {}

    const char* name() const override { return "network"; }
    void describe(Catalogue& catalogue) override;
    void sample(SampleFrame& frame) override;
    bool layout_changed() override;

private:
    os::Os& os_;
    std::vector<NetInterfaceEntry> entries_;  // in table order
    int32_t rx_id_ = kNoId;
    int32_t tx_id_ = kNoId;
    // The hardware interfaces summed at the last sample, as an order-free
    // hash of their keys; has_hardware_set_ is false until the first table.
    bool has_hardware_set_ = false;
    uint64_t hardware_set_ = 0;
};

std::unique_ptr<NetBackend> make_net_backend();

// Registers a counter of the network group (maximum 0) and returns its id.
int32_t add_counter_metric(Catalogue& catalogue, std::string key, std::string label, std::string parent,
                           MetricUnit unit);

// The GUID as "%08x_%04x_%04x_" and the eight Data4 bytes in lower-case
// hexadecimal (35 characters).
std::string interface_key(const os::MibIfRow2& row);

// Whether a row is registered, sampled and compared at all: not loopback
// or tunnel, neither a filter nor an end-point interface.
bool is_qualifying_interface(const os::MibIfRow2& row) noexcept;

}  // namespace zt::win
