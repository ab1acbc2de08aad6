// Writing an export to its file.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/export_writer.h"

namespace zt {

// Builds the CSV (kExportCsv) or JSON (kExportJson) text of `series` and
// replaces the file at `path` with it, whole or not at all. On failure
// answers false with the reason in `error`.
bool write_export(std::span<const ExportSeries> series, uint32_t format, const std::string& path, std::string& error);

}  // namespace zt
