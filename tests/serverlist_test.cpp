// The browser's list data: untrusted JSON read into bounded fields, the sort orders, the
// filter, the flags and which addresses from the network may be joined.
#include "serverlist.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Runs the parser on a literal body and hands back the list. The length goes along explicitly, so
// the parser gets no promise of a terminator. The total starts at -1, so a caller can tell a total
// that was not written from a real 0.
std::vector<ServerEntry> parse(const std::string& body, bool* ok = nullptr, int* total = nullptr) {
    std::vector<ServerEntry> out;
    int t = -1;
    bool r = serverlist_parse(body.data(), body.size(), &out, &t);
    if (ok) *ok = r;
    if (total) *total = t;
    return out;
}

std::vector<std::string> names(const std::vector<ServerEntry>& l) {
    std::vector<std::string> out;
    for (const ServerEntry& e : l) out.push_back(e.name);
    return out;
}

TEST(ServerlistParse, ReadsFieldsCutToTheirSizesAndWrongTypesAsEmpty) {
    bool ok = false;
    int total = 0;
    // The body opens with a UTF-8 byte order mark, which the parser must step over to reach the
    // bracket. The compiler ends the last hex escape at '[' because that is no hex digit; a letter
    // from a to f there would be swallowed into it.
    auto l = parse("\xEF\xBB\xBF[{\"name\":\"" + std::string(40, 'n') +
                       "\",\"map\":\"hallway\",\"game_mode\":\"ctf-long-mode\",\"identifier\":\"cwp://1:2\","
                       "\"country\":\"DEU\",\"players_current\":3,\"players_max\":32},"
                       "7,{\"name\":5,\"players_current\":\"9\",\"players_max\":1e300}]",
                   &ok, &total);
    ASSERT_TRUE(ok);
    ASSERT_EQ(l.size(), 2u) << "the element that is no object is skipped";
    // 40 letters go in and 31 come out, which leaves room for the terminator. The mode is cut the
    // same way: "ctf-long-mode" keeps its first 7 characters.
    EXPECT_EQ(std::string(l[0].name), std::string(31, 'n'));
    EXPECT_STREQ(l[0].map, "hallway");
    EXPECT_STREQ(l[0].mode, "ctf-lon");
    EXPECT_STREQ(l[0].country, "DEU");
    // The body carries no ping, so a freshly parsed entry must read -1, a value no measured time
    // can have.
    EXPECT_EQ(l[0].ping, -1);
    EXPECT_STREQ(l[1].name, "");
    // The count came as the string "9". A wrong type reads as 0 and is not converted.
    EXPECT_EQ(l[1].players_current, 0);
    // 1e300 does not fit an int32, and casting it directly would be undefined behaviour, so the
    // value has to be clamped to the largest int32.
    EXPECT_EQ(l[1].players_max, INT32_MAX);
    EXPECT_EQ(total, 3);

    // Valid JSON with the wrong top level stands next to truncated and empty input. The list
    // starts with one entry, so a parser that clears it before checking the body would show up as
    // size 0.
    for (const char* bad : {"{}", "[1,", "", "null", "\"x\""}) {
        std::vector<ServerEntry> keep(1);
        int t = 0;
        EXPECT_FALSE(serverlist_parse(bad, strlen(bad), &keep, &t)) << bad;
        EXPECT_EQ(keep.size(), 1u) << "a bad body leaves the list alone";
    }
}

// A LAN reply is a single object rather than an array. It names no country, so the parser itself
// must fill in "LAN", the mark that the sort and flag tests rely on too. An array and plain text
// are both refused.
TEST(ServerlistParse, LanRepliesMustBeObjects) {
    ServerEntry e;
    const std::string reply = R"({"name":"Home","game_mode":"tdm","map":"island","players_current":2,"players_max":16})";
    ASSERT_TRUE(serverlist_parse_lan(reply.data(), reply.size(), &e));
    EXPECT_STREQ(e.name, "Home");
    EXPECT_STREQ(e.country, "LAN");
    EXPECT_EQ(e.players_max, 16);
    EXPECT_FALSE(serverlist_parse_lan("[1]", 3, &e));
    EXPECT_FALSE(serverlist_parse_lan("HI", 2, &e));
}

// Builds an entry for the sort and filter tests. snprintf cuts long text to the field and
// terminates it. The identifier is not set here, so tests that need one write it afterwards.
ServerEntry make(const char* name, int players, int ping, const char* country = "DE", const char* map = "m") {
    ServerEntry e;
    snprintf(e.name, sizeof e.name, "%s", name);
    snprintf(e.map, sizeof e.map, "%s", map);
    snprintf(e.country, sizeof e.country, "%s", country);
    e.players_current = players;
    e.ping = ping;
    return e;
}

TEST(ServerlistSort, EveryOrder) {
    // The entries are picked to separate the sort keys: a and b differ by name alone, the LAN
    // entry has the fewest players and the worst ping, and c has an unknown ping of -1.
    const std::vector<ServerEntry> base = {make("b", 5, 80), make("a", 5, 80), make("lan", 0, 300, "LAN"),
                                           make("c", 9, -1, "US", "z"), make("d", 5, 20, "FR", "a")};
    // Holds an order and the names expected at the front of the list. The default order puts LAN
    // first, then more players (c with 9), then lower ping (d with 20), then the name (a before
    // b). By ping, -1 comes ahead of 20. The shorter lists leave the order of the remaining
    // entries open.
    struct Case {
        serverlist_order order;
        std::vector<std::string> first;
    } cases[] = {
        {SERVERLIST_DEFAULT, {"lan", "c", "d", "a", "b"}},
        {SERVERLIST_PLAYERS, {"c"}},
        {SERVERLIST_NAME, {"a", "b", "c", "d", "lan"}},
        {SERVERLIST_MAP, {"d"}},
        {SERVERLIST_PING, {"c", "d"}},
    };
    for (const Case& c : cases) {
        // Each order sorts its own copy, so no result depends on the sort before it.
        auto l = base;
        serverlist_sort(&l, c.order);
        auto got = names(l);
        // Cuts the result to the expected prefix. Had the sort lost entries, this would pad with
        // empty names and the comparison would fail.
        got.resize(c.first.size());
        EXPECT_EQ(got, c.first) << c.order;
    }
}

TEST(Serverlist, FilterFlagsAndAddressesFromTheNetwork) {
    ServerEntry e = make("Alpha Base", 1, 1, "DE", "hallway");
    snprintf(e.identifier, sizeof e.identifier, "cwp://16777343");
    // An empty filter matches, and the others hit the map, the name and the identifier in turn.
    for (const char* hit : {"", "hall", "Alpha", "16777343"}) EXPECT_TRUE(serverlist_matches(e, hit)) << hit;
    EXPECT_FALSE(serverlist_matches(e, "island"));
    // Flag icons start at 64 in country order, so AD is 64 + 0 and ZW is 64 + 250. LAN has an icon
    // of its own despite its three letters, and unknown or empty codes share 63, just below the
    // first flag.
    EXPECT_EQ(serverlist_flag_icon("AD"), 64);
    EXPECT_EQ(serverlist_flag_icon("ZW"), 64 + 250);
    EXPECT_EQ(serverlist_flag_icon("LAN"), 64 + 126);
    EXPECT_EQ(serverlist_flag_icon("QQ"), 63);
    EXPECT_EQ(serverlist_flag_icon(""), 63);
    EXPECT_TRUE(serverlist_is_server_address("cwp://1.2.3.4:5"));
    // File names, paths, other schemes and empty text must be refused, because the address comes
    // from the network.
    for (const char* no : {"default.vxl", "/etc/passwd", "http://x", ""}) EXPECT_FALSE(serverlist_is_server_address(no)) << no;
}

// The number holds the address with its first part in the lowest byte: 16777343 is 127 + 1 * 2^24,
// which reads 127.0.0.1. A port is carried over unchanged, and text whose host is not a plain
// 32-bit number comes back as it was.
TEST(Serverlist, AddressesReadAsDottedIpv4WhereTheHostIsOneNumber) {
    struct Case {
        const char* identifier;
        const char* reads;
    };
    const Case cases[] = {
        {"cwp://16777343:32887", "cwp://127.0.0.1:32887"},
        {"cwp://16777343", "cwp://127.0.0.1"},
        {"cwp://4294967295:1", "cwp://255.255.255.255:1"},
        {"cwp://0:32887", "cwp://0.0.0.0:32887"},
        {"cwp://127.0.0.1:32887", "cwp://127.0.0.1:32887"},      // dotted already
        {"cwp://example.org", "cwp://example.org"},              // a name
        {"cwp://4294967296:1", "cwp://4294967296:1"},            // more than 32 bits: kept as it came
        {"cwp://99999999999999999999", "cwp://99999999999999999999"},
        {"cwp://12ab:5", "cwp://12ab:5"},
        {"cwp://:5", "cwp://:5"},
        {"default.vxl", "default.vxl"},
        {"", ""},
    };
    for (const Case& c : cases) {
        char out[SERVERLIST_ADDRESS_MAX];
        serverlist_readable_address(c.identifier, out, sizeof out);
        EXPECT_STREQ(out, c.reads) << c.identifier;
    }
    char small[12];
    serverlist_readable_address("cwp://16777343:32887", small, sizeof small);
    EXPECT_STREQ(small, "cwp://127.0");

    // The typed filter finds a server by the address as the player reads it.
    ServerEntry e = make("Alpha Base", 1, 1, "DE", "hallway");
    snprintf(e.identifier, sizeof e.identifier, "cwp://16777343:32887");
    // Both spellings must match: the dotted one that is displayed and the raw number stored in the
    // identifier.
    EXPECT_TRUE(serverlist_matches(e, "127.0.0.1"));
    EXPECT_TRUE(serverlist_matches(e, "16777343"));
    EXPECT_FALSE(serverlist_matches(e, "127.0.0.2"));
}

TEST(ServerlistNews, TilesCappedAndPicturesDecoded) {
    std::string body = "[";
    // Writes 40 tiles, with a comma before each but the first. The count has to stay above
    // SERVERLIST_MAX_NEWS, or the cap is not exercised.
    for (int i = 0; i < 40; i++) body += std::string(i ? "," : "") + R"({"caption":"c)" + std::to_string(i) + R"(","url":"cwp://1"})";
    body += "]";
    std::vector<NewsEntry> news;
    ASSERT_TRUE(serverlist_parse_news(body.data(), body.size(), &news));
    EXPECT_EQ(news.size(), size_t(SERVERLIST_MAX_NEWS));

    body = R"([{"caption":"pic","url":"https://x","tilesize":1.5,"color":255,"image":"SGVsbG8="},{"image":"**"},3])";
    // The same vector is parsed into again. Ending with 2 entries shows that the earlier tiles are
    // replaced, not appended to, and that the bare 3 is skipped.
    ASSERT_TRUE(serverlist_parse_news(body.data(), body.size(), &news));
    ASSERT_EQ(news.size(), 2u);
    EXPECT_EQ(news[0].png, "Hello");
    EXPECT_FLOAT_EQ(news[0].tilesize, 1.5f);
    EXPECT_EQ(news[0].color, 255);
    EXPECT_EQ(news[1].png, "") << "a picture that is no Base64 is dropped, the tile stays";
    EXPECT_FALSE(serverlist_parse_news("{}", 2, &news));

    // Padding may be left out ("TWE" gives "Ma"), but where it is present it must fit. A lone "T"
    // carries 6 bits, too few for a byte; "TW=u" has padding in the middle and "TQ===" has too
    // much.
    struct Case {
        const char* in;
        bool ok;
        const char* out;
    } cases[] = {{"", true, ""}, {"TQ==", true, "M"}, {"TWE", true, "Ma"}, {"TWFu", true, "Man"}, {"T", false, ""},
                 {"TW=u", false, ""}, {"TQ===", false, ""}};
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(serverlist_base64(c.in, &out), c.ok) << c.in;
        // The output is compared on success alone, so what a refused input leaves behind is not
        // fixed by this test.
        if (c.ok) {
            EXPECT_EQ(out, c.out) << c.in;
        }
    }
}

}  // namespace
