/*
 * Checks the text-level parsing and formatting: server commands sent as text, rider descriptions,
 * text cleaning, host and port splitting, and reliable message payloads. Most tests run a table of
 * inputs through a parser and compare the result, and formatters are checked by reading their
 * output back through the matching parser. Numbers in texts are expected to be clamped or refused
 * rather than overflow.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/protocol.h"

namespace {

const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
// The length is passed separately, so parsers see no terminator and must stop at the end of the
// text.
ServerCommand command(const std::string& s) { return parse_server_command(bytes(s), int(s.size())); }

// Builds an expected delay array with the listed values first and rest in every other slot, so
// delays({5}, 7) is 5 followed by 7s. head must not hold more than CRASH_DELAY_COUNT values.
std::array<int, CRASH_DELAY_COUNT> delays(std::initializer_list<int> head, int rest) {
    std::array<int, CRASH_DELAY_COUNT> d;
    d.fill(rest);
    size_t k = 0;
    for (int v : head) d[k++] = v;
    return d;
}

// no_arcade and sendready match only as the whole text, with no whitespace on either side.
// senddenied may follow whitespace and be followed by more words. A longer word such as knockouts
// or senddeniedx does not match.
TEST(ServerCommands, WordsAndWholeTexts) {
    struct Case {
        const char* text;
        ServerCommandKind kind;
    } cases[] = {
        {"no_arcade", CMD_NO_ARCADE},     {" no_arcade", CMD_NONE},       {"no_arcade now", CMD_NONE},
        {"sendready", CMD_SENDREADY},     {"sendready ", CMD_NONE},       {"senddenied", CMD_SENDDENIED},
        {"\t senddenied now", CMD_SENDDENIED}, {"senddeniedx", CMD_NONE}, {"knockout", CMD_KNOCKOUT},
        {"knockouts 5", CMD_NONE},        {"erodes 1 2", CMD_NONE},       {"hello", CMD_NONE},
        {"", CMD_NONE},
    };
    for (const Case& c : cases) EXPECT_EQ(command(c.text).kind, c.kind) << '"' << c.text << '"';
}

// Missing delays repeat the last one given, and with none given all are 0. Values are clamped to
// 0..460800, reading stops at the first non-number, and numbers past the sixteenth are dropped, so
// "1 2 x 9" gives 1 and then 2 repeated.
TEST(ServerCommands, KnockoutDelaysAreClampedAndRepeated) {
    struct Case {
        const char* text;
        std::array<int, CRASH_DELAY_COUNT> delays;
    } cases[] = {
        {"knockout 5 7", delays({5}, 7)},
        {"knockout", delays({}, 0)},
        {"knockout 999999", delays({}, 460800)},
        {"knockout 99999999999999999999999999", delays({}, 460800)},  // overflows an int: clamped, not undefined
        {"knockout -3 5", delays({0}, 5)},
        {"knockout 1 2 x 9", delays({1}, 2)},
        {"knockout 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17", delays({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, 16)},
    };
    for (const Case& c : cases) {
        ServerCommand k = command(c.text);
        EXPECT_EQ(k.kind, CMD_KNOCKOUT) << c.text;
        EXPECT_EQ(k.delays, c.delays) << c.text;
    }
    // The array includes both clamp bounds, so the extremes must survive formatting and parsing.
    auto d = delays({0, 460800, 128}, 77);
    // The formatter writes all CRASH_DELAY_COUNT values, repeats included, so its output parses
    // back to the same array.
    EXPECT_EQ(format_knockout(delays({5}, 7)), "knockout 5 7 7 7 7 7 7 7 7 7 7 7 7 7 7 7");
    EXPECT_EQ(command(format_knockout(d)).delays, d);
}

// The value must be a finite number in range, 0..3600 for the bias and at most 100 for the scale.
// Anything else, including 1e400, which overflows a float to infinity, turns the whole command
// into CMD_NONE.
TEST(ServerCommands, OffCourseNumbersAreFiniteAndInRange) {
    struct Case {
        const char* text;
        ServerCommandKind kind;
        float value;
    } cases[] = {
        {"off_course_bias 12.5", CMD_OFF_COURSE_BIAS, 12.5f},
        {"off_course_bias 0", CMD_OFF_COURSE_BIAS, 0},
        {"off_course_bias 3600", CMD_OFF_COURSE_BIAS, 3600},
        {"off_course_bias 3600.5", CMD_NONE, 0},
        {"off_course_bias -1", CMD_NONE, 0},
        {"off_course_bias nan", CMD_NONE, 0},
        {"off_course_bias inf", CMD_NONE, 0},
        {"off_course_bias 1e400", CMD_NONE, 0},
        {"off_course_bias", CMD_NONE, 0},
        {"off_course_bias x", CMD_NONE, 0},
        {"off_course_scale 1.5", CMD_OFF_COURSE_SCALE, 1.5f},
        {"off_course_scale 100", CMD_OFF_COURSE_SCALE, 100},
        {"off_course_scale 100.01", CMD_NONE, 0},
    };
    for (const Case& c : cases) {
        ServerCommand k = command(c.text);
        EXPECT_EQ(k.kind, c.kind) << c.text;
        // value matters only for accepted commands.
        if (c.kind != CMD_NONE) {
            EXPECT_FLOAT_EQ(k.value, c.value) << c.text;
        }
    }
}

// erode needs both a race and a rate. A rate of any size is clamped to 0..102400, while a race
// that does not fit 32 bits makes the command malformed, and 4294967295 comes back as -1.
TEST(ServerCommands, ErodeTakesTheStoredRateClamped) {
    struct Case {
        const char* text;
        ServerCommandKind kind;
        int race, rate;
    } cases[] = {
        {"erode 3 2048", CMD_ERODE, 3, 2048},
        {"erode 3 0", CMD_ERODE, 3, 0},
        {"erode 3 102400", CMD_ERODE, 3, 102400},
        {"erode 3 102401", CMD_ERODE, 3, 102400},
        {"erode 3 99999999999999999999", CMD_ERODE, 3, 102400},
        {"erode 3 -5", CMD_ERODE, 3, 0},
        {"erode 4294967295 7", CMD_ERODE, -1, 7},  // a u32 race as "%u"
        {"erode 3", CMD_ERODE_MALFORMED, 0, 0},
        {"erode x 2", CMD_ERODE_MALFORMED, 0, 0},
        {"erode", CMD_ERODE_MALFORMED, 0, 0},
        {"erode 99999999999 1", CMD_ERODE_MALFORMED, 0, 0},
    };
    for (const Case& c : cases) {
        ServerCommand k = command(c.text);
        EXPECT_EQ(k.kind, c.kind) << c.text;
        if (c.kind == CMD_ERODE) {
            EXPECT_EQ(k.race, c.race) << c.text;
            EXPECT_EQ(k.rate, c.rate) << c.text;
        }
    }
}

// Whitespace around the address is dropped and the address is cut to 127 bytes; an address of only
// whitespace gives CMD_NONE.
TEST(ServerCommands, RedirectAddressIsTrimmedAndBounded) {
    ServerCommand k = command("redirect \t 127.0.0.1:19801  \n");
    EXPECT_EQ(k.kind, CMD_REDIRECT);
    EXPECT_EQ(k.address, "127.0.0.1:19801");
    k = command("redirect " + std::string(300, 'h'));
    EXPECT_EQ(k.address, std::string(127, 'h'));
    EXPECT_EQ(command("redirect   ").kind, CMD_NONE);
}

// A description read into a slot that already holds one.
RiderDescription read_into_old(const std::string& text) {
    RiderDescription d;
    d.bike = "old";
    d.graphics = {"@g", "@b", "@w", "@h"};
    d.number = "1";
    d.name = "Old";
    // read_description overwrites only the fields present in the text, so the preset values show
    // which fields were left alone.
    read_description(bytes(text), int(text.size()), d);
    return d;
}

// A description is bike and up to four '|'-separated graphics, then number, then name, one per
// line. Extra graphics and lines are ignored, the number is cut to three characters, and control
// bytes become '?' while colour escapes stay.
TEST(RiderDescriptions, FieldsMissingKeepTheirValues) {
    struct Case {
        const char* text;
        RiderDescription want;
    } cases[] = {
        {"cr250", {"cr250", {"@g", "@b", "@w", "@h"}, "1", "Old"}},
        {"cr250|@x", {"cr250", {"@x", "@b", "@w", "@h"}, "1", "Old"}},
        {"cr250|||", {"cr250", {"", "", "", "@h"}, "1", "Old"}},
        {"cr250|a|b|c|d|e", {"cr250", {"a", "b", "c", "d"}, "1", "Old"}},
        {"cr250\n42", {"cr250", {"@g", "@b", "@w", "@h"}, "42", "Old"}},
        {"yz|a|b|c|d\n7\nAnn\nrest", {"yz", {"a", "b", "c", "d"}, "7", "Ann"}},
        {"yz\n12345\nAnn", {"yz", {"@g", "@b", "@w", "@h"}, "123", "Ann"}},
        {"yz\n\x01\x7f\n\033[31mRed\033[0m\tx", {"yz", {"@g", "@b", "@w", "@h"}, "??", "\033[31mRed\033[0m?x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        RiderDescription d = read_into_old(c.text);
        EXPECT_EQ(d.bike, c.want.bike);
        EXPECT_EQ(d.graphics, c.want.graphics);
        EXPECT_EQ(d.number, c.want.number);
        EXPECT_EQ(d.name, c.want.name);
    }
    RiderDescription d = read_into_old("yz\n1\n" + std::string(100, 'n'));
    // A name is cut to 63 bytes.
    EXPECT_EQ(d.name, std::string(63, 'n'));
}

TEST(RiderDescriptions, FullFormReadsBack) {
    RiderDescription d{"kx500", {"@gear/a.png", "", "@w.png", "@h.png"}, "99", "Dee"};
    // NET_RELIABLE_MAX_PAYLOAD leaves room for the full form, so the empty second graphic keeps
    // its place and reads back empty.
    std::string text = format_description(d, NET_RELIABLE_MAX_PAYLOAD);
    EXPECT_EQ(text, "kx500|@gear/a.png||@w.png|@h.png\n99\nDee");
    RiderDescription back = read_into_old(text);
    EXPECT_EQ(back.bike, d.bike);
    EXPECT_EQ(back.graphics, d.graphics);
    EXPECT_EQ(back.number, d.number);
    EXPECT_EQ(back.name, d.name);
}

// Only ESC [ ... m colour sequences are kept. Other escapes and control bytes become '?', a NUL
// ends the text and UTF-8 passes through. The limit never splits an escape: "ab\033[31m" with
// limit 4 keeps "ab", because the 5-byte escape would not fit.
TEST(Texts, CleanTextKeepsColoursOnly) {
    struct Case {
        std::string in;
        int limit;
        std::string out;
    } cases[] = {
        {"plain", 100, "plain"},
        {"a\tb\rc\x7f" "d", 100, "a?b?c?d"},
        {"\033[1;32mgo\033[0m", 100, "\033[1;32mgo\033[0m"},
        {"\033[2Jclear\033]x", 100, "?[2Jclear?]x"},
        {"\033[", 100, "?["},
        {"abcdef", 3, "abc"},
        {"ab\033[31m", 4, "ab"},  // an escape is never cut in half
        {std::string("ab\0cd", 5), 100, "ab"},
        {"caf\xc3\xa9", 100, "caf\xc3\xa9"},
    };
    for (const Case& c : cases) EXPECT_EQ(clean_text(bytes(c.in), int(c.in.size()), c.limit), c.out) << c.in;
}

// The port after the last colon is used only if it is 1..65535; otherwise the whole text is the
// host and the port is 19800. A leading "rutline:" is removed first.
TEST(Texts, SplitAddress) {
    struct Case {
        const char* in;
        const char* host;
        int port;
    } cases[] = {
        {"host:abc", "host:abc", 19800},
        {"host:20000", "host", 20000},
        {"host", "host", 19800},
        {"rutline:host:20000", "host", 20000},
        {"rutline:host", "host", 19800},
        {"a:b:300", "a:b", 300},
        {"host:0", "host:0", 19800},
        {"host:65536", "host:65536", 19800},
        {"host:99999999999999999999", "host:99999999999999999999", 19800},
        {"host:65535", "host", 65535},
    };
    for (const Case& c : cases) {
        HostPort hp = split_address(c.in);
        EXPECT_EQ(hp.host, c.host) << c.in;
        EXPECT_EQ(hp.port, c.port) << c.in;
    }
}

// The formatter cuts the message to 128 bytes. The parser needs a number at the very start and
// then one space, and takes the rest verbatim. A race too big for 32 bits is refused, and
// 4294967295 reads as -1.
TEST(ReliablePayloads, ScriptMessage) {
    EXPECT_EQ(format_script_message(3, "lap"), "3 lap");
    EXPECT_EQ(format_script_message(-2, std::string(200, 'm')), "-2 " + std::string(128, 'm'));
    struct Case {
        const char* text;
        bool ok;
        int race;
        const char* message;
    } cases[] = {
        {"3 lap done", true, 3, "lap done"},
        {"3 ", true, 3, ""},
        {"-1 x", true, -1, "x"},
        {"4294967295 x", true, -1, "x"},
        {"3\tlap", false, 0, ""},
        {"3\nlap", false, 0, ""},
        {"3", false, 0, ""},
        {"x 3", false, 0, ""},
        {" 3 x", false, 0, ""},
        {"99999999999 x", false, 0, ""},
    };
    for (const Case& c : cases) {
        int race = 0;
        std::string message;
        std::string t = c.text;
        EXPECT_EQ(parse_script_message(bytes(t), int(t.size()), race, message), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(race, c.race) << c.text;
            EXPECT_EQ(message, c.message) << c.text;
        }
    }
}

// Lays out 32-bit words back to back, each little-endian, as the gate report payloads are written.
Bytes words(std::initializer_list<uint32_t> ws) {
    Bytes b;
    for (uint32_t w : ws)
        for (int k = 0; k < 4; k++) b.push_back(uint8_t(w >> (8 * k)));
    return b;
}

TEST(ReliablePayloads, GateReports) {
    // NET_NO_TIC goes out as 0xFFFFFFFF.
    EXPECT_EQ(encode_own_gate_report({5, 2, NET_NO_TIC}), words({5, 2, 0xFFFFFFFF}));
    OwnGateReport own;
    Bytes b = words({5, 2, 700});
    ASSERT_TRUE(parse_own_gate_report(b.data(), int(b.size()), own));
    EXPECT_EQ(own.tic, 700u);
    // 11 bytes is one short of the three words an own report needs.
    EXPECT_FALSE(parse_own_gate_report(b.data(), 11, own));

    // Only the triples present are read, whatever the count says.
    struct Case {
        Bytes bytes;
        size_t crossings;
    } cases[] = {
        {words({9, 0}), 0},
        {words({9, 2, 1, 3, 500, 4, 3, 510}), 2},
        {words({9, 5, 1, 3, 500, 4, 3, 510}), 2},
        {words({9, 0x20000001, 1, 3, 500}), 1},
        {words({9, 1, 1, 3, 500, 4, 3, 510}), 1},
    };
    for (const Case& c : cases) {
        Bytes exact = c.bytes;
        // shrink_to_fit requests a block of exact size so reads past the last triple can overrun
        // it, though the request is not binding.
        exact.shrink_to_fit();
        GateReport r;
        ASSERT_TRUE(parse_gate_report(exact.data(), int(exact.size()), r));
        EXPECT_EQ(r.race, 9u);
        ASSERT_EQ(r.crossings.size(), c.crossings);
        if (c.crossings) {
            EXPECT_EQ(r.crossings[0].tic, 500u);
        }
    }
    GateReport r{9, {{1, 3, 500}, {4, 3, NET_NO_TIC}}};
    EXPECT_EQ(encode_gate_report(r), words({9, 2, 1, 3, 500, 4, 3, 0xFFFFFFFF}));
    GateReport short_one;
    // 7 bytes cannot hold the race and count words.
    EXPECT_FALSE(parse_gate_report(b.data(), 7, short_one));
}

TEST(ReliablePayloads, ErosionMessage) {
    const uint8_t packet[] = {1, 2, 3};
    Bytes m = encode_erosion_message(0x01020304, packet, 3);
    // The race comes first, little-endian, followed by the packet bytes unchanged.
    EXPECT_EQ(m, (Bytes{4, 3, 2, 1, 1, 2, 3}));
    uint32_t race = 0;
    const uint8_t* p = nullptr;
    int n = -1;
    ASSERT_TRUE(parse_erosion_message(m.data(), int(m.size()), race, p, n));
    EXPECT_EQ(race, 0x01020304u);
    // p points into the given buffer rather than at a copy, so it is valid only while m lives.
    EXPECT_EQ(p, m.data() + 4);
    EXPECT_EQ(n, 3);
    // 3 bytes cannot hold the race.
    EXPECT_FALSE(parse_erosion_message(m.data(), 3, race, p, n));
}

}  // namespace
