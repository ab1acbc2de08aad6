// The performance-counter paths the sources add, named once: each source
// queries them and each platform layer answers them, so a path spelt two
// ways cannot silently leave metrics missing.
#pragma once

namespace zt::win::counter_paths {

inline constexpr const char16_t* kDiskReadBytes = u"\\PhysicalDisk(*)\\Disk Read Bytes/sec";
inline constexpr const char16_t* kDiskWriteBytes = u"\\PhysicalDisk(*)\\Disk Write Bytes/sec";
inline constexpr const char16_t* kDiskReads = u"\\PhysicalDisk(*)\\Disk Reads/sec";
inline constexpr const char16_t* kDiskWrites = u"\\PhysicalDisk(*)\\Disk Writes/sec";

inline constexpr const char16_t* kGpuEngineUtilization = u"\\GPU Engine(*)\\Utilization Percentage";
inline constexpr const char16_t* kGpuDedicatedUsage = u"\\GPU Adapter Memory(*)\\Dedicated Usage";
inline constexpr const char16_t* kGpuSharedUsage = u"\\GPU Adapter Memory(*)\\Shared Usage";

}  // namespace zt::win::counter_paths
