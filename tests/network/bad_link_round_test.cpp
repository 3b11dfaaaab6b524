// links: frame wiring ping faultlink
// A whole round through a bad link: the program's own frames joined to the development
// server with 16 bots through the fault-injecting relay, 10 % of the datagrams lost each
// way, 120 ms +- 40 ms on the way, 1 % duplicated and 1 % reordered, for 60 seconds (20 in
// the sanitizer build, which runs ten times slower). At the end the client's map is the
// server's voxel for voxel, its player list, teams and scores are the server's, and no
// other player's model ever moved further between two drawn frames than a player can run.
// CW_ROUND_SECONDS sets another length, CW_DEVSERVER_LOG=1 shows the server's log.
#include "bad_link.h"

namespace {

TEST(BadLinkRound, SixteenBotsForAMinuteThroughLossDelayDuplicatesAndReordering) {
    START_PROGRAM_OR_SKIP();
    BadLinkGame game(16, bad_link(), 27);
    if (game.server->pid < 0) GTEST_SKIP() << "devserver not built";
    ASSERT_NE(game.server->port, 0u) << "devserver did not start";
    ASSERT_NE(game.relay, nullptr);
    ASSERT_NO_FATAL_FAILURE(game.join());

    const double seconds = getenv("CW_ROUND_SECONDS") ? atof(getenv("CW_ROUND_SECONDS")) : SANITIZED ? 20 : 60;
    JumpWatch watch;
    longest_message_gap = 0;
    frames_until([] { return false; }, seconds, &watch);
    ASSERT_TRUE(network_is_connected()) << "the round held";
    ASSERT_NO_FATAL_FAILURE(game.save_both());
    game.expect_client_as_server();

    EXPECT_EQ(watch.jumps, 0) << watch.jumps << " of " << watch.frames << " frames moved a model too far:\n"
                              << watch.first_jumps;
    const FaultCounts up = faultlink_counts(game.relay, true), down = faultlink_counts(game.relay, false);
    printf("round of %.0f s, %d frames: fastest model %.1f blocks/s; to the server %llu datagrams (%llu lost, "
           "%llu duplicated, %llu reordered), to the client %llu (%llu lost, %llu duplicated, %llu reordered)\n",
           seconds, watch.frames, watch.fastest, (unsigned long long)up.arrived, (unsigned long long)up.lost,
           (unsigned long long)up.duplicated, (unsigned long long)up.reordered, (unsigned long long)down.arrived,
           (unsigned long long)down.lost, (unsigned long long)down.duplicated, (unsigned long long)down.reordered);
    printf("longest gap between messages %.2f s; the connection stood still for up to %.2f s, \"Connection "
           "interrupted\" in %d frames; %d models placed anew after a long stall\n",
           longest_message_gap, watch.longest_stall, watch.stalled_frames, watch.resyncs);
    EXPECT_GT(down.lost, 0u);
    EXPECT_GT(up.lost, 0u);
}

}  // namespace
