/*
 * Renders the series to one in-memory text, JSON for kExportJson and CSV for other formats, then
 * writes it atomically.
 */
#include "core/export_file.h"

#include "core/file_util.h"

namespace zt {

bool write_export(std::span<const ExportSeries> series, uint32_t format, const std::string& path, std::string& error) {
    const std::string text = format == kExportJson ? build_json_export(series) : build_csv_export(series);
    return write_file_atomic(path, text.data(), text.size(), error);
}

}  // namespace zt
