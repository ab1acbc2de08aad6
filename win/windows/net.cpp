// The network interface table of the Windows layer (iphlpapi.dll). The
// system's MIB_IF_ROW2 rows are copied into the layer's rows; the block
// handed out keeps the system's table until free_mib_table gives both back
// (the block itself is kept for the next call).
#include <winsock2.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>
#include <netioapi.h>

#include <cstring>
#include <vector>

#include "win/windows/windows_os.h"

namespace zt::win::os {

// Fetches the system's interface table, copies each row into a reusable block and hands out the
// address of that block's head. The caller passes the same address to free_mib_table, which
// releases the system's table and puts the block on the spare list. The mutex guards only that
// list and the count of blocks made; a block in use belongs to its caller, so rows are copied
// without the lock.
static_assert(sizeof(Guid) == sizeof(GUID));
static_assert(sizeof(MibIfRow2::alias) == sizeof(MIB_IF_ROW2::Alias));
// copy_row takes its lengths from the destination arrays, so a larger array here would make memcpy
// read past the system's field.
static_assert(sizeof(MibIfRow2::physical_address) == sizeof(MIB_IF_ROW2::PhysicalAddress));

// The layer's table: its head must come first, since free_mib_table gets
// back only the head's address.
struct WindowsOs::TableBlock {
    MibIfTable2 head;
    PMIB_IF_TABLE2 native = nullptr;
    std::vector<MibIfRow2> rows;
};

namespace {

Guid guid_of(const GUID& g) noexcept {
    Guid out;
    out.data1 = g.Data1;
    out.data2 = g.Data2;
    out.data3 = g.Data3;
    std::memcpy(out.data4, g.Data4, sizeof out.data4);
    return out;
}

void copy_row(const MIB_IF_ROW2& in, MibIfRow2& out) noexcept {
    out.interface_luid = in.InterfaceLuid.Value;
    out.interface_index = in.InterfaceIndex;
    out.interface_guid = guid_of(in.InterfaceGuid);
    std::memcpy(out.alias, in.Alias, sizeof out.alias);
    std::memcpy(out.description, in.Description, sizeof out.description);
    // Ends the text in the last element whatever the system delivered, so readers can rely on a
    // terminator.
    out.alias[kIfMaxStringSize] = u'\0';
    out.description[kIfMaxStringSize] = u'\0';
    out.physical_address_length = in.PhysicalAddressLength;
    std::memcpy(out.physical_address, in.PhysicalAddress, sizeof out.physical_address);
    std::memcpy(out.permanent_physical_address, in.PermanentPhysicalAddress, sizeof out.permanent_physical_address);
    out.mtu = in.Mtu;
    out.type = in.Type;
    out.tunnel_type = in.TunnelType;
    out.media_type = in.MediaType;
    out.physical_medium_type = in.PhysicalMediumType;
    out.access_type = in.AccessType;
    out.direction_type = in.DirectionType;
    const auto& f = in.InterfaceAndOperStatusFlags;
    // Bit-fields have no portable position, so each one is tested by name and mapped to the
    // layer's mask: a row with HardwareInterface and ConnectorPresent set yields
    // kIfFlagHardwareInterface | kIfFlagConnectorPresent.
    out.interface_and_oper_status_flags = static_cast<uint8_t>(
        (f.HardwareInterface ? kIfFlagHardwareInterface : 0) | (f.FilterInterface ? kIfFlagFilterInterface : 0) |
        (f.ConnectorPresent ? kIfFlagConnectorPresent : 0) | (f.NotAuthenticated ? kIfFlagNotAuthenticated : 0) |
        (f.NotMediaConnected ? kIfFlagNotMediaConnected : 0) | (f.Paused ? kIfFlagPaused : 0) |
        (f.LowPower ? kIfFlagLowPower : 0) | (f.EndPointInterface ? kIfFlagEndPointInterface : 0));
    out.oper_status = in.OperStatus;
    out.admin_status = in.AdminStatus;
    out.media_connect_state = in.MediaConnectState;
    out.network_guid = guid_of(in.NetworkGuid);
    out.connection_type = in.ConnectionType;
    out.transmit_link_speed = in.TransmitLinkSpeed;
    out.receive_link_speed = in.ReceiveLinkSpeed;
    out.in_octets = in.InOctets;
    out.in_ucast_pkts = in.InUcastPkts;
    out.in_nucast_pkts = in.InNUcastPkts;
    out.in_discards = in.InDiscards;
    out.in_errors = in.InErrors;
    out.in_unknown_protos = in.InUnknownProtos;
    out.in_ucast_octets = in.InUcastOctets;
    out.in_multicast_octets = in.InMulticastOctets;
    out.in_broadcast_octets = in.InBroadcastOctets;
    out.out_octets = in.OutOctets;
    out.out_ucast_pkts = in.OutUcastPkts;
    out.out_nucast_pkts = in.OutNUcastPkts;
    out.out_discards = in.OutDiscards;
    out.out_errors = in.OutErrors;
    out.out_ucast_octets = in.OutUcastOctets;
    out.out_multicast_octets = in.OutMulticastOctets;
    out.out_broadcast_octets = in.OutBroadcastOctets;
    out.out_qlen = in.OutQLen;
}

}  // namespace

WindowsOs::~WindowsOs() {
    // Spare blocks hold no system table any more, since free_mib_table releases it before listing
    // them; deleting the block is enough.
    for (TableBlock* block : spare_tables_) delete block;
}

uint32_t WindowsOs::get_if_table2(MibIfTable2** table) {
    *table = nullptr;
    PMIB_IF_TABLE2 native = nullptr;
    NETIO_STATUS s = GetIfTable2(&native);
    // On failure the caller gets the system's code and a null table, and no block has been taken
    // yet.
    if (s != NO_ERROR) return s;
    TableBlock* block = nullptr;
    {
        std::lock_guard lock(tables_mutex_);
        if (!spare_tables_.empty()) {
            block = spare_tables_.back();
            spare_tables_.pop_back();
        }
    }
    try {
        if (block == nullptr) {
            std::lock_guard lock(tables_mutex_);
            // Reserving comes before the allocation, so a throw here leaks no block, and the count
            // rises only once both have succeeded. With two blocks made, room for three is ensured
            // before the third exists.
            spare_tables_.reserve(tables_made_ + 1);
            block = new TableBlock;
            ++tables_made_;
        }
        block->rows.resize(native->NumEntries);  // within the capacity once steady
    } catch (...) {
        // The block's native is still null here, so this only returns the block to the spares; the
        // system's table is freed once, by the next call.
        if (block != nullptr) free_mib_table(&block->head);
        FreeMibTable(native);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    for (ULONG i = 0; i < native->NumEntries; ++i) copy_row(native->Table[i], block->rows[i]);
    block->native = native;
    block->head.num_entries = native->NumEntries;
    // The pointer stays valid until the rows are resized, which can happen only after the block
    // has been given back and taken again.
    block->head.table = block->rows.data();
    *table = &block->head;
    return NO_ERROR;
}

void WindowsOs::free_mib_table(MibIfTable2* table) {
    static_assert(offsetof(TableBlock, head) == 0);
    if (table == nullptr) return;
    // The cast holds because head sits at offset 0, so both addresses are the same.
    auto* block = reinterpret_cast<TableBlock*>(table);
    if (block->native != nullptr) FreeMibTable(block->native);
    block->native = nullptr;
    block->head = MibIfTable2{};
    // Locked only after the block is emptied: once listed, another thread may take it at once. The
    // rows keep their capacity for the next table.
    std::lock_guard lock(tables_mutex_);
    spare_tables_.push_back(block);  // room reserved when the block was made
}

}  // namespace zt::win::os
