// The heartbeat layer's shared pieces; see clhb.h.
#include "clhb.h"

#include <cstdio>
#include <cstring>

#include "cl_objects.h"

namespace clhb {

namespace {
// These paths are shared by several rows of the table below, so changing one changes each network
// type that uses it.
constexpr const char *kWulkNim = "/usr/sbin/gavo/bin/wulk_nim";
constexpr const char *kWulkRs232 = "/usr/sbin/gavo/bin/wulk_rs232_nim";
constexpr const char *kWulkDiskhb = "/usr/sbin/gavo/bin/wulk_diskhb_nim";
constexpr const char *kAdapter = "adapter_type";
constexpr const char *kTransport = "transport";
// Goes with the rows that run kWulkNim; the serial rows hold an empty string in this column.
constexpr const char *kUdp = "Generic_UDP";
}  // namespace

// clang-format off
const nim_default_values_struct nim_default_values[kNimDefaultRows + 1] = {
    {"token", "Token Ring Protocol", 0, kWulkNim, "", 90,
     1000000, 1000000, 2000000, 5, 10, 12, 1, kAdapter, kTransport, kUdp, 1},
    {"zln", "ZLN", 0, kWulkNim, "", 60,
     1000000, 1000000, 2000000, 5, 10, 12, 1, kAdapter, kTransport, kUdp, 1},
    {"atm", "Asynchronous Transfer Mode Protocol", 0, kWulkNim, "", 90,
     1000000, 1000000, 2000000, 5, 10, 12, 0, kAdapter, kTransport, kUdp, 1},
    {"ether", "Ethernet Protocol", 0, kWulkNim, "", 60,
     1000000, 1000000, 2000000, 5, 10, 12, 1, kAdapter, kTransport, kUdp, 1},
    {"fddi", "Fiber Data Optical Protocol", 0, kWulkNim, "", 60,
     1000000, 1000000, 2000000, 5, 10, 12, 1, kAdapter, kTransport, kUdp, 1},
    {"ib", "Infiniband", 0, kWulkNim, "", 60,
     1000000, 1000000, 2000000, 5, 10, 12, 1, kAdapter, kTransport, kUdp, 1},
    {"rs232", "RS232 Serial Protocol", 1, kWulkRs232, "", 60,
     1000000, 2000000, 3000000, 5, 5, 8, 0, kAdapter, kTransport, "", 0},
    {"tmscsi", "TMSCSI Serial protocol", 1, "/usr/sbin/gavo/bin/wulk_scsi_nim", "", 60,
     1000000, 2000000, 3000000, 5, 5, 8, 0, kAdapter, kTransport, "", 0},
    {"tmssa", "TMSSA Serial protocol", 1, "/usr/sbin/gavo/bin/wulk_ssa_nim", "", 60,
     1000000, 2000000, 3000000, 5, 5, 8, 0, kAdapter, kTransport, "", 0},
    {"diskhb", "Disk Heartbeat Serial protocol", 1, kWulkDiskhb, "", 60,
     1000000, 2000000, 3000000, 5, 5, 8, 0, kAdapter, kTransport, "", 0},
    {"diskhbmulti", "Multi-Node Disk Heartbeat", 1, kWulkDiskhb, "MANUAL_START TUNABLE_RESTART", 60,
     1000000, 3000000, 4000000, 5, 6, 8, 0, kAdapter, kTransport, "", 0},
    {"Geo_Primary", "Fiber Data Optical Protocol for Geographic Data", 0, kWulkNim, "", 30,
     2000000, 3000000, 3000000, 8, 12, 16, 0, kAdapter, kTransport, kUdp, 1},
    {"Geo_Secondary", "RS232 Serial Protocol for Geographic Heartbeat", 1, kWulkRs232, "", 30,
     2000000, 3000000, 3000000, 4, 6, 10, 0, kAdapter, kTransport, "", 0},
    {"QJ_rs232", "Serial Protocol for QJ Heartbeat", 1, kWulkRs232, "", 30,
     2000000, 2500000, 3000000, 6, 6, 10, 0, kAdapter, kTransport, "", 0},
    {"QJ_ip", "Internet Protocol for QJ Heartbeat", 0, kWulkNim, "", 30,
     2000000, 2500000, 3000000, 12, 12, 16, 1, kAdapter, kTransport, kUdp, 1},
    {"QJ_data", "Internet Protocol for QJ Data Mirroring", 0, kWulkNim, "", 30,
     2000000, 2500000, 3000000, 12, 12, 16, 1, kAdapter, kTransport, kUdp, 1},
    {nullptr, nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, 0},
};
// clang-format on

const nim_default_values_struct *nim_defaults(const char *name) {
    // The result points into the static table, so it stays valid and must not be freed. Names are
    // matched exactly, including case: "Ether" finds nothing and gives null, which exact_rate and
    // closest_rate turn into kRateCustom.
    if (name == nullptr) return nullptr;
    // The loop has no count and stops at the row with the null name, so that row must stay last
    // and new rows go before it.
    for (const nim_default_values_struct *row = nim_default_values; row->name != nullptr; ++row)
        if (std::strcmp(row->name, name) == 0) return row;
    return nullptr;
}

// Copies the heartbeat interval and failure cycle of a predefined rate. For any other rate,
// kRateCustom included, it returns false and leaves both outputs untouched.
bool rate_values(const nim_default_values_struct &row, int rate, int32_t &hbrate, int32_t &cycle) {
    switch (rate) {
        case kRateFast: hbrate = row.fast_heartbeat; cycle = row.fast_fail_cycle; return true;
        case kRateNormal: hbrate = row.norm_heartbeat; cycle = row.norm_fail_cycle; return true;
        case kRateSlow: hbrate = row.slow_heartbeat; cycle = row.slow_fail_cycle; return true;
        default: return false;
    }
}

// Names the predefined rate only if both values match exactly. If two rates of a row had the same
// pair, the faster would be returned, as it is tried first.
int exact_rate(const nim_default_values_struct *row, int32_t hbrate, int32_t cycle) {
    if (row == nullptr) return kRateCustom;
    for (int rate : {kRateFast, kRateNormal, kRateSlow}) {
        int32_t h = 0, c = 0;
        // The result can be ignored because the loop passes just the three rates that rate_values
        // knows.
        rate_values(*row, rate, h, c);
        if (h == hbrate && c == cycle) return rate;
    }
    return kRateCustom;
}

// Compares the products of interval and cycle, not the two values separately, so different pairs
// with the same product get the same rate. It relies on the row's products rising from fast to
// slow. kRateCustom is returned only when there is no row.
int closest_rate(const nim_default_values_struct *row, int32_t hbrate, int32_t cycle) {
    if (row == nullptr) return kRateCustom;
    // 64-bit products: no value the commands accept or store overflows them.
    const int64_t c = int64_t{hbrate} * cycle;
    const int64_t f = int64_t{row->fast_heartbeat} * row->fast_fail_cycle;
    const int64_t n = int64_t{row->norm_heartbeat} * row->norm_fail_cycle;
    const int64_t s = int64_t{row->slow_heartbeat} * row->slow_fail_cycle;
    if (c <= f) return kRateFast;
    // Between two rates the midpoint decides, and a tie goes to the faster one. With f at
    // 5,000,000 and n at 10,000,000 the midpoint is 7,500,000: that value is still fast, and
    // 7,500,001 is normal.
    if (c <= n) return c > f + (n - f) / 2 ? kRateNormal : kRateFast;
    // There is no upper limit: anything beyond the midpoint of normal and slow counts as slow,
    // however large.
    return c > n + (s - n) / 2 ? kRateSlow : kRateNormal;
}

// The stored interval is in microseconds; dividing by a floating-point constant keeps fractions,
// so 2500000 gives 2.5.
double interval_seconds(int32_t hbrate) { return hbrate / 1000000.0; }

// An interval of 1000000 with a cycle of 10 gives 10 * 1.0 * 2 = 20 seconds.
double detection_seconds(int32_t hbrate, int32_t cycle) { return cycle * interval_seconds(hbrate) * 2; }

// The header flag matters for the colon form alone. The header's field order must match that of
// the values line below.
void print_tuning(const ORVEXwulksvcs &t, bool colon, bool header) {
    if (!colon) {
        std::printf("runFixedPri:\t%d\nfixedPriLevel:\t%d\ntsLogLength:\t%d\ngsLogLength:\t%d\ninstanceNum\t%d\n\n",
                    t.runFixedPri, t.fixedPriLevel, t.tsLogLength, t.gsLogLength, t.instanceNum);
        return;
    }
    if (header) std::fputs("#runFixedPri:fixedPriLevel:tsLogLength:gsLogLength:instanceNum\n", stdout);
    std::printf("%d:%d:%d:%d:%d\n", t.runFixedPri, t.fixedPriLevel, t.tsLogLength, t.gsLogLength, t.instanceNum);
}

// Resets the cluster handle before committing, so that a failed reset can still drop the staged
// changes. After a successful commit that would be too late.
int commit_with_reset(clcmd::Command &cmd, clstage::Stage &stage) {
    if (clresetClusterHandle() != 0) {
        // A change nothing marks as changed is not stored.
        const int db_error = vyrerrno;
        // The error number is saved before this call and put back after the message, so
        // cmd.reset_failed() finds the one from the reset whatever these two calls do to it.
        stage.abort();
        clcmd::uputs(stderr, 1, 0, "ORVEXcluster handle reset was not successful.\n");
        vyrerrno = db_error;
        return cmd.reset_failed();
    }
    if (stage.commit() != 0) return cmd.db_failed();
    return clcmd::kOk;
}

}  // namespace clhb
