// The demo reader on untrusted bytes: open must accept or refuse without reading past the
// input, every record it gives lies inside its bytes with a sound length and a time that
// never decreases, their count matches the open scan, and the whole records written again
// make a file that reads back to the same records.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "demo.h"
#include "log.h"

namespace {
void require(bool ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "demo reader: %s\n", what);
        abort();
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (log_set_level(LOG_FATAL), true);
    (void)quiet;
    demo_reader r;
    std::string error;
    if (!demo_reader_open(r, std::vector<uint8_t>(data, data + size), &error)) {
        require(!error.empty(), "refused without a reason");
        return 0;
    }
    std::vector<uint8_t> again;
    demo_write_header(r.header, again);
    demo_record rec;
    size_t count = 0;
    double last = 0;
    while (demo_reader_next(r, &rec)) {
        require(rec.data >= r.bytes.data() && rec.data + rec.length <= r.bytes.data() + r.bytes.size(),
                "record outside the bytes");
        require(rec.length > 0 && rec.length <= DEMO_MAX_RECORD_BYTES, "record length unsound");
        require(rec.time >= last, "time went back");
        last = rec.time;
        require(demo_write_record(rec.time, rec.data, rec.length, again), "record cannot be written again");
        count++;
    }
    require(count == r.records, "record count differs from the open scan");
    require(r.records == 0 || last == r.duration, "duration is not the last record's time");
    demo_reader back;
    require(demo_reader_open(back, again, &error), "rewritten file refused");
    require(!back.truncated && back.records == r.records, "rewritten file reads differently");
    require(back.bytes == again, "rewritten file lost bytes");
    return 0;
}
