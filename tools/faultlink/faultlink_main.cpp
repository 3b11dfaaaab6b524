// The fault-injecting link by hand: start a server, start the relay in front of it, and
// point the client at the relay.
//
//   faultlink --to 32887 --listen 32888 --loss 10 --delay 120 --jitter 40 &
//   ./client -cwp://127.0.0.1:32888
//
// The line "relaying 127.0.0.1:LISTEN to 127.0.0.1:TARGET" says which port it took
// (--listen 0 picks one). SIGUSR1 starts a blackout of --blackout seconds; Ctrl+C stops it
// and prints what it did to each direction.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "faultlink.h"

namespace {

// The defaults in brackets are written by hand and repeat those in FaultSettings, FaultLinkConfig
// and Options; change them together.
constexpr const char* USAGE =
    "usage: faultlink --to PORT [--listen PORT] [--listen-host 127.x.y.z] [--to-host 127.x.y.z]\n"
    "                 [--seed N] [--blackout SECONDS] [--blackout-at SECONDS] [--stats SECONDS]\n"
    "                 [FAULT VALUE]...\n"
    "\n"
    "Relays UDP datagrams between clients and the server at --to-host:--to (loopback only)\n"
    "and spoils the link. Each FAULT applies to both directions; with the prefix up- it\n"
    "applies to client-to-server only, with down- to server-to-client only (--up-loss 5).\n"
    "  --loss PERCENT        drop datagrams at random\n"
    "  --delay MS            delay every datagram\n"
    "  --jitter MS           vary the delay by up to this either way (order is kept)\n"
    "  --duplicate PERCENT   deliver datagrams twice\n"
    "  --reorder PERCENT     hold datagrams back until the next one has passed\n"
    "  --reorder-hold MS     longest a datagram is held back (50)\n"
    "  --bandwidth BYTES/S   cap the link's throughput (0: no cap)\n"
    "  --queue MS            traffic a capped link queues before it drops (500)\n"
    "--blackout SECONDS is the length of each blackout (3): at --blackout-at SECONDS after\n"
    "the start, and whenever the relay gets SIGUSR1. --stats prints the counts that often.\n"
    "The dice are seeded (--seed, 1), so the same traffic meets the same faults.\n";

// A fault option's field and the factor from its unit to the settings' (seconds, 0..1).
struct Fault {
    // Without the dashes and without up- or down-, which set_fault strips before comparing.
    const char* name;
    // A pointer to member, so one table row serves both the up and the down settings.
    double FaultSettings::*field;
    // 0.01 also marks a percentage: set_fault refuses values above 100 for it.
    double scale;
};
constexpr Fault FAULTS[] = {
    {"loss", &FaultSettings::loss, 0.01},
    {"delay", &FaultSettings::delay, 0.001},
    {"jitter", &FaultSettings::jitter, 0.001},
    {"duplicate", &FaultSettings::duplicate, 0.01},
    {"reorder", &FaultSettings::reorder, 0.01},
    {"reorder-hold", &FaultSettings::reorder_hold, 0.001},
    {"bandwidth", &FaultSettings::bandwidth, 1},
    {"queue", &FaultSettings::queue, 0.001},
};

struct Options {
    FaultLinkConfig link;
    // A negative blackout_at means no timed blackout, and stats 0 prints counts only at the end.
    double blackout = 3, blackout_at = -1, stats = 0;
};

// The handlers just set these flags and the main loop does the work, since printing or taking a
// lock isn't allowed in a signal handler.
volatile sig_atomic_t stop_requested = 0, blackout_requested = 0;
void on_stop(int) { stop_requested = 1; }
void on_blackout(int) { blackout_requested = 1; }

// The whole text must be a number of at least 0: "5x", an empty text and "-1" are refused. *out is
// written even then, so callers pass a temporary.
bool number(const char* text, double* out) {
    char* end = nullptr;
    *out = strtod(text, &end);
    return end != text && *end == 0 && *out >= 0;
}

// Later options win over earlier ones: "--loss 10 --up-loss 5" gives 0.05 up and 0.10 down, while
// the other way round both end at 0.10.
bool set_fault(Options* o, const char* name, const char* value) {
    bool up = true, down = true;
    if (!strncmp(name, "up-", 3)) down = false, name += 3;
    else if (!strncmp(name, "down-", 5)) up = false, name += 5;
    double v;
    if (!number(value, &v)) return false;
    for (const Fault& f : FAULTS) {
        if (strcmp(name, f.name) != 0) continue;
        // The exact comparison works because the table holds the same literal.
        if (f.scale == 0.01 && v > 100) return false;
        if (up) o->link.up.*f.field = v * f.scale;
        if (down) o->link.down.*f.field = v * f.scale;
        return true;
    }
    return false;
}

// Apart from --help and -h, options come in pairs of name and value. False means that the usage
// should be shown, be it for help or a mistake.
bool parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!strcmp(a, "--help") || !strcmp(a, "-h")) return false;
        if (strncmp(a, "--", 2) != 0 || !v) return false;
        const char* name = a + 2;
        double n;
        i++;
        // A known name with a bad number, such as "--listen x", falls through to set_fault, which
        // has no such fault and refuses it.
        if (!strcmp(name, "listen-host")) o->link.listen_host = v;
        else if (!strcmp(name, "to-host")) o->link.target_host = v;
        else if (!strcmp(name, "listen") && number(v, &n)) o->link.listen_port = (unsigned)n;
        else if (!strcmp(name, "to") && number(v, &n)) o->link.target_port = (unsigned)n;
        else if (!strcmp(name, "seed") && number(v, &n)) o->link.seed = (uint64_t)n;
        else if (!strcmp(name, "blackout") && number(v, &n)) o->blackout = n;
        else if (!strcmp(name, "blackout-at") && number(v, &n)) o->blackout_at = n;
        else if (!strcmp(name, "stats") && number(v, &n)) o->stats = n;
        else if (!set_fault(o, name, v)) return false;
    }
    // The server's port has no default, so leaving out --to is an error. Ports above 65535 are
    // left to faultlink_open.
    return o->link.target_port != 0;
}

// Each direction is summed over all clients. More can go out than came in, as duplicates count as
// sent.
void print_counts(FaultLink* link) {
    for (const bool up : {true, false}) {
        const FaultCounts c = faultlink_counts(link, up);
        printf("%s: %llu in, %llu out (%llu bytes); lost %llu, blackout %llu, queue full %llu; "
               "duplicated %llu, reordered %llu\n",
               up ? "client to server" : "server to client", (unsigned long long)c.arrived, (unsigned long long)c.sent,
               (unsigned long long)c.bytes_sent, (unsigned long long)c.lost, (unsigned long long)c.blacked_out,
               (unsigned long long)c.queue_full, (unsigned long long)c.duplicated, (unsigned long long)c.reordered);
    }
    fflush(stdout);
}

// The nanosecond part may be negative and the sum still holds: from 10.9 s to 12.1 s is 2 - 0.8 =
// 1.2.
double elapsed(const struct timespec& since) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)(t.tv_sec - since.tv_sec) + (t.tv_nsec - since.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, &o)) {
        // Help that was asked for as the first argument goes to stdout with exit code 0; anything
        // else is a usage error on stderr with 2.
        fputs(USAGE, argc > 1 && (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h")) ? stdout : stderr);
        return argc > 1 && (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h")) ? 0 : 2;
    }
    char error[160];
    FaultLink* link = faultlink_open(o.link, error, sizeof error);
    if (!link) {
        fprintf(stderr, "faultlink: %s\n", error);
        return 1;
    }
    // Prints the port really bound, which differs from the option when that was 0.
    printf("relaying %s:%u to %s:%u\n", o.link.listen_host, faultlink_port(link), o.link.target_host, o.link.target_port);
    // Into a pipe or file stdout is buffered, and a script waiting for this line would not see it
    // without the flush.
    fflush(stdout);
    signal(SIGPIPE, SIG_IGN);
    signal(SIGINT, on_stop);
    signal(SIGTERM, on_stop);
    signal(SIGUSR1, on_blackout);
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    double next_stats = o.stats;
    while (!stop_requested) {
        // Serviced on this thread, without faultlink_start. The 10 ms limit keeps the flags and
        // timers below checked on an idle link.
        faultlink_service(link, 10);
        const double t = elapsed(start);
        if (blackout_requested || (o.blackout_at >= 0 && t >= o.blackout_at)) {
            blackout_requested = 0;
            // Without this, each later pass would find the time reached and start the blackout
            // again.
            o.blackout_at = -1;
            faultlink_blackout(link, o.blackout);
            printf("blackout for %g s\n", o.blackout);
            fflush(stdout);
        }
        if (o.stats > 0 && t >= next_stats) {
            print_counts(link);
            // Steps from the planned time and not from t, so late passes don't add up to a drift.
            next_stats += o.stats;
        }
    }
    // Has to come before faultlink_close, which frees the sessions holding the counts.
    print_counts(link);
    faultlink_close(link);
    return 0;
}
