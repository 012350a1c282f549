// Command lines: option lookup, --help and --version, and the manual pages,
// all written from a program's one table.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "common/manual.h"

// The build sets the version text (one place, the top CMakeLists.txt).
const char VERSION_TEXT[] = RUTLINE_VERSION_TEXT;

namespace {

// The options every program answers besides its table.
const OptionRow HELP_ROWS[] = {
    {"--help", nullptr, "show this help and end"},
    {"--version", nullptr, "show the version and end"},
};

// "--track" with value "NAME" gives "--track NAME"; a switch gives just its name.
std::string option_label(const OptionRow& row) {
    std::string label = row.name;
    if (row.value) label += std::string(" ") + row.value;
    return label;
}

// "show this help and end" becomes "Show this help and end."; an empty text stays empty.
std::string capitalised_sentence(const char* text) {
    std::string s = text;
    if (!s.empty()) s[0] = char(std::toupper(static_cast<unsigned char>(s[0])));
    if (!s.empty() && s.back() != '.') s += '.';
    return s;
}

std::vector<std::string> split(const std::string& text, char at) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, at)) parts.push_back(part);
    return parts;
}

// Paragraphs: runs of lines separated by blank lines.
std::vector<std::vector<std::string>> paragraphs(const char* text) {
    // Starts with one open paragraph; a blank or all-space line opens a new one only when the
    // current one has lines, so runs of blank lines collapse, and a trailing empty paragraph is
    // dropped. Null text gives none.
    std::vector<std::vector<std::string>> out(1);
    for (const std::string& line : split(text ? text : "", '\n')) {
        if (line.find_first_not_of(' ') == std::string::npos) {
            if (!out.back().empty()) out.emplace_back();
            continue;
        }
        out.back().push_back(line);
    }
    if (out.back().empty()) out.pop_back();
    return out;
}

// --- roff ------------------------------------------------------------------

// Text as roff reads it literally: backslashes and hyphens escaped (an
// unescaped "-" may break or turn into a hyphen), and a leading "." or "'"
// kept from reading as a request.
std::string roff(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') out += "\\e";
        else if (c == '-') out += "\\-";
        else out += c;
    }
    // The zero-width "\&" stops roff reading a leading "." or "'" as a request.
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
    return out;
}

std::string bold(const std::string& s) { return "\\fB" + roff(s) + "\\fR"; }
std::string italic(const std::string& s) { return "\\fI" + roff(s) + "\\fR"; }

// A synopsis word: option names bold, placeholders (capitals) italic,
// literal words and the brackets plain.
std::string synopsis_word(const std::string& word) {
    // Brackets and parentheses are peeled from the front, brackets, parentheses and dots from the
    // back: "[--laps" keeps core "--laps", "FILE...]" keeps "FILE". A word of brackets alone is
    // written plain.
    size_t begin = word.find_first_not_of("[(");
    size_t end = word.find_last_not_of("]).");
    if (begin == std::string::npos || end == std::string::npos || end < begin) return roff(word);
    std::string core = word.substr(begin, end - begin + 1);
    bool lower = false;
    for (char c : core) lower = lower || std::islower(static_cast<unsigned char>(c));
    // A leading "-" makes the core bold; any lower-case letter or a lone "|" keeps it plain;
    // otherwise (capitals such as "N") it is italic.
    std::string styled = core[0] == '-' ? bold(core) : lower || core == "|" ? roff(core) : italic(core);
    return roff(word.substr(0, begin)) + styled + roff(word.substr(end + 1));
}

void roff_paragraphs(std::string& page, const char* text) {
    bool first = true;
    for (const std::vector<std::string>& para : paragraphs(text)) {
        if (!first) page += ".PP\n";
        first = false;
        // Lines starting with "$ " are commands, shown as typed.
        if (para[0].rfind("$ ", 0) == 0) {
            page += ".nf\n.RS 4\n";
            for (const std::string& line : para) page += roff(line.substr(line.rfind("$ ", 0) == 0 ? 2 : 0)) + "\n";
            page += ".RE\n.fi\n";
            continue;
        }
        // Leading spaces are removed; paragraphs() never keeps an all-space line, so
        // find_first_not_of always finds a character here.
        for (const std::string& line : para) page += roff(line.substr(line.find_first_not_of(' '))) + "\n";
    }
}

void roff_option(std::string& page, const OptionRow& row) {
    page += ".TP\n" + bold(row.name);
    if (row.value)
        for (const std::string& word : split(row.value, ' ')) page += " " + italic(word);
    page += "\n" + roff(capitalised_sentence(row.help)) + "\n";
}

std::string upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

int option_value_count(const OptionRow& row) {
    if (!row.value) return 0;
    return int(split(row.value, ' ').size());
}

const OptionRow* find_option(const ProgramManual& m, const std::string& name) {
    for (const OptionRow& row : m.options)
        if (name == row.name) return &row;
    return nullptr;
}

SplitArgument split_argument(const std::string& arg) {
    SplitArgument a;
    a.name = arg;
    size_t eq = arg.find('=');
    if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
        a.name = arg.substr(0, eq);
        a.value = arg.substr(eq + 1);
        a.joined = true;
    }
    return a;
}

HelpRequest help_request(const ProgramManual& m, int argc, const char* const* argv) {
    // argv[0] is the program name and is skipped.
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--help") return HELP_USAGE;
        if (arg == "--version") return HELP_VERSION;
        if (arg == "--") return HELP_NONE;
        // Empty arguments and ones not starting with "-" are file arguments and change nothing.
        if (arg.empty() || arg[0] != '-') continue;  // a file argument
        size_t eq = arg.find('=');
        // "--laps=3" is looked up as "--laps"; without "=" substr takes the whole argument.
        const OptionRow* row = find_option(m, arg.substr(0, eq));
        // An unknown option stops the look; the program's parser reports it instead of help being
        // shown.
        if (!row) return HELP_NONE;
        // Only a separate-argument value is skipped, by its word count, so "--track --help" leaves
        // "--help" as the track; the "=" form skips nothing.
        if (eq == std::string::npos) i += option_value_count(*row);
    }
    return HELP_NONE;
}

std::string usage_text(const ProgramManual& m) {
    std::string text;
    for (size_t k = 0; k < m.synopsis.size(); k++)
        text += std::string(k == 0 ? "Usage: " : "  or:  ") + m.name + " " + m.synopsis[k] + "\n";
    text += capitalised_sentence(m.summary) + "\n\n";
    text += "Options (a value follows its option as the next argument, or after \"=\"):\n";
    // Help texts start in one column; a longer name and value push its text
    // along the same line.
    constexpr size_t COLUMN = 30;
    auto line = [&text](const OptionRow& row) {
        std::string label = "  " + option_label(row);
        // Labels fitting with two spaces to spare are padded to column 30: "  --track NAME" (14
        // characters) gets 16 spaces; a 29-character label gets just two spaces.
        label += label.size() + 2 <= COLUMN ? std::string(COLUMN - label.size(), ' ') : "  ";
        text += label + row.help + "\n";
    };
    for (const OptionRow& row : m.options) line(row);
    for (const OptionRow& row : HELP_ROWS) line(row);
    text += std::string("\nThe manual page ") + m.name + "(6) says more.\n";
    return text;
}

std::string version_line(const ProgramManual& m) { return std::string(m.name) + " " + VERSION_TEXT + "\n"; }

std::string usage_hint(const ProgramManual& m) {
    // Only the first synopsis form is shown.
    return std::string("usage: ") + m.name + " " + (m.synopsis.empty() ? "" : m.synopsis[0]) + "\nTry '" + m.name +
           " --help' for the options.\n";
}

bool answer_help_request(const ProgramManual& m, int argc, const char* const* argv) {
    HelpRequest h = help_request(m, argc, argv);
    if (h == HELP_NONE) return false;
    std::string text = h == HELP_USAGE ? usage_text(m) : version_line(m);
    std::fputs(text.c_str(), stdout);
    // Flushed here because the program ends with status 0 right after a true return.
    std::fflush(stdout);
    return true;
}

std::string manual_page(const ProgramManual& m) {
    // The page's date is the version's (its first ten characters, a date),
    // so the same sources always give the same page.
    std::string date = std::string(VERSION_TEXT).substr(0, 10);
    // ".\"" starts a roff comment line.
    std::string page = ".\\\" Written by the build from " + std::string(m.name) + "'s option table.\n";
    // The .TH fields are the title, section 6, the date, the source and the manual name.
    page += ".TH " + roff(upper(m.name)) + " 6 " + roff(date) + " \"Rutline " + roff(VERSION_TEXT) + "\" \"Games\"\n";
    page += ".SH NAME\n" + roff(m.name) + " \\- " + roff(m.summary) + "\n";
    page += ".SH SYNOPSIS\n";
    for (size_t k = 0; k < m.synopsis.size(); k++) {
        if (k > 0) page += ".br\n";
        page += ".B " + roff(m.name) + "\n";
        std::string words;
        for (const std::string& word : split(m.synopsis[k], ' '))
            if (!word.empty()) words += (words.empty() ? "" : " ") + synopsis_word(word);
        page += words + "\n";
    }
    page += ".SH DESCRIPTION\n";
    roff_paragraphs(page, m.description);
    page += ".SH OPTIONS\n";
    page += "A value follows its option as the next argument, or after \"=\" in the same one.\n";
    for (const OptionRow& row : m.options) roff_option(page, row);
    for (const OptionRow& row : HELP_ROWS) roff_option(page, row);
    for (const ManualSection& s : m.sections) {
        page += ".SH " + roff(s.title) + "\n";
        roff_paragraphs(page, s.text);
        // Each entry becomes a tagged paragraph with its tag in bold.
        for (const ManualEntry& e : s.entries) page += ".TP\n" + bold(e.tag) + "\n" + roff(e.text) + "\n";
    }
    return page;
}
