// The trace reader over arbitrary bytes: every record it returns is whole
// (a frame has one value and status per entry), and it ends cleanly or with
// a located error.
#include <cstdlib>

#include "core/trace_file.h"
#include "fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const zt::fuzz::ScratchFile input("input.zttrace");

    zt::TraceReader reader;
    std::string error;
    if (!reader.open(input.write(data, size), error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    zt::TraceRecord record;
    while (reader.next(record)) {
        if (record.type == zt::TraceRecordType::Frame && record.values.size() != record.status.size()) std::abort();
        if (record.type == zt::TraceRecordType::Catalogue) {
            for (uint32_t id = 0; id < record.catalogue.size(); ++id)
                if (record.catalogue.find(record.catalogue[id].key) != id) std::abort();
        }
    }
    if (reader.failed() == reader.error().empty()) std::abort();
    return 0;
}
