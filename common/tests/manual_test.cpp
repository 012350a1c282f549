// Command lines: --help and --version found as the parser reads arguments,
// the usage text's one line per option, and a manual page whose text cannot
// turn into roff requests.
#include "common/manual.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {
// Built once on first call and shared by every test. The options cover no value (nullptr), one
// value, two values ("T TEXT") and a name too long for the help column. The description mixes a
// wrapped line, a paragraph starting with "." plus a backslash, and a "$ " example.
const ProgramManual& sample() {
    static const ProgramManual m{
        "sample",
        "do a sample thing",
        {"[OPTION]... [FILE]", "--serve PORT"},
        "First paragraph,\nstill the first.\n\n.A line that looks like a request, and a back\\slash.\n\n$ sample --quiet",
        {
            {"--quiet", nullptr, "say less"},
            {"--track", "NAME", "the track"},
            {"--chat-at", "T TEXT", "say TEXT at T"},
            {"--a-very-long-option-name", "VALUE", "pushed along"},
        },
        {{"FILES", "", {{"~/.sample", "the settings"}}}},
    };
    return m;
}

// Prepends the program name so args matches argv layout; argc is taken after the insert, so an
// empty case passes argc 1.
HelpRequest request(std::vector<const char*> args) {
    args.insert(args.begin(), "sample");
    return help_request(sample(), int(args.size()), args.data());
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    // getline drops the final newline, so text ending in "\n" gives no trailing empty line.
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}
}  // namespace

// Option values consume the arguments after them by the option's value count. So "--help" read as
// a value, after "--", or after an unknown option is not a request. "--helpful" is not a prefix
// match.
TEST(HelpRequest, FoundWhereTheParserWouldReadAnOption) {
    struct Case {
        std::vector<const char*> args;
        HelpRequest expected;
    };
    const Case cases[] = {
        {{"--help"}, HELP_USAGE},
        {{"--version"}, HELP_VERSION},
        {{"--quiet", "file.qzdemo", "--version"}, HELP_VERSION},
        {{"--track=x", "--help"}, HELP_USAGE},
        {{"--track", "--help"}, HELP_NONE},               // the track's name
        {{"--chat-at", "5", "--help"}, HELP_NONE},        // the chat's text
        {{"--chat-at", "5", "hi", "--help"}, HELP_USAGE},
        {{"--", "--help"}, HELP_NONE},                    // a file named --help
        {{"--bogus", "--help"}, HELP_NONE},               // the parser reports --bogus first
        {{"--helpful"}, HELP_NONE},
        {{}, HELP_NONE},
    };
    // Streams the first argument so a failure names its case; the empty case prints nothing.
    for (const Case& c : cases) EXPECT_EQ(request(c.args), c.expected) << (c.args.empty() ? "" : c.args[0]);
}

TEST(UsageText, OneLinePerOptionWithHelpAndVersion) {
    std::vector<std::string> text = lines(usage_text(sample()));
    // ASSERT rather than EXPECT so text[0..2] below are in range.
    ASSERT_GE(text.size(), 3u);
    EXPECT_EQ(text[0], "Usage: sample [OPTION]... [FILE]");
    EXPECT_EQ(text[1], "  or:  sample --serve PORT");
    EXPECT_EQ(text[2], "Do a sample thing.");
    // Returns the first line starting with the prefix (rfind at position 0), or an empty string.
    // The prefixes' trailing space keeps "--help" from matching longer names.
    auto line_of = [&text](const std::string& start) {
        for (const std::string& l : text)
            if (l.rfind(start, 0) == 0) return l;
        return std::string();
    };
    // Help texts line up in one column; a long name pushes its text along.
    EXPECT_EQ(line_of("  --quiet "), "  --quiet                     say less");
    // Help texts here stay as written in lower case, while the manual page capitalizes them and
    // adds a period. A name past the column gets two spaces.
    EXPECT_EQ(line_of("  --chat-at "), "  --chat-at T TEXT            say TEXT at T");
    EXPECT_EQ(line_of("  --a-very"), "  --a-very-long-option-name VALUE  pushed along");
    EXPECT_EQ(line_of("  --help "), "  --help                      show this help and end");
    EXPECT_EQ(line_of("  --version "), "  --version                   show the version and end");
    EXPECT_EQ(version_line(sample()), "sample 2021-03-31-1566 snapshot\n");
    // Value counts are the words of the value text; a nullptr value counts 0, so "T TEXT" gives 2.
    EXPECT_EQ(option_value_count(sample().options[0]), 0);
    EXPECT_EQ(option_value_count(sample().options[2]), 2);
}

TEST(ManualPage, SectionsInOrderAndNoTextReadsAsARequest) {
    std::string page = manual_page(sample());
    std::vector<std::string> text = lines(page);
    // Every line is text or one of the few macros the page uses.
    for (const std::string& l : text) {
        if (l.empty() || l[0] != '.') continue;
        // With no space, find gives npos and substr keeps the whole line.
        std::string macro = l.substr(0, l.find(' '));
        EXPECT_TRUE(macro == ".\\\"" || macro == ".TH" || macro == ".SH" || macro == ".B" || macro == ".br" ||
                    macro == ".PP" || macro == ".TP" || macro == ".nf" || macro == ".fi" || macro == ".RS" ||
                    macro == ".RE")
            << l;
    }
    EXPECT_NE(page.find(".TH SAMPLE 6 2021\\-03\\-31 \"Rutline 2021\\-03\\-31\\-1566 snapshot\" \"Games\"\n"),
              std::string::npos);
    EXPECT_NE(page.find(".SH NAME\nsample \\- do a sample thing\n"), std::string::npos);
    // Option names bold, values italic, hyphens escaped.
    EXPECT_NE(page.find(".TP\n\\fB\\-\\-chat\\-at\\fR \\fIT\\fR \\fITEXT\\fR\nSay TEXT at T.\n"), std::string::npos);
    EXPECT_NE(page.find("\\fB\\-\\-help\\fR\n"), std::string::npos);
    EXPECT_NE(page.find("[\\fIOPTION\\fR]... [\\fIFILE\\fR]"), std::string::npos);
    // A paragraph starting with "." stays text; a backslash prints as one.
    EXPECT_NE(page.find("\n\\&.A line that looks like a request, and a back\\eslash.\n"), std::string::npos);
    // The "$ " paragraph becomes an indented no-fill block without the "$ ".
    EXPECT_NE(page.find(".nf\n.RS 4\nsample \\-\\-quiet\n.RE\n.fi\n"), std::string::npos);
    size_t at = 0;
    for (const char* section : {".SH NAME", ".SH SYNOPSIS", ".SH DESCRIPTION", ".SH OPTIONS", ".SH FILES"}) {
        size_t found = page.find(section, at);
        EXPECT_NE(found, std::string::npos) << section;
        // Each section is searched from the previous one's position, so they must appear in this
        // order. A missing one leaves `at` where it was so later sections are still checked.
        at = found == std::string::npos ? at : found;
    }
}
