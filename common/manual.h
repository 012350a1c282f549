// Command lines. Each program describes itself in one ProgramManual: its
// parser looks option names up in the table, and its --help text and its
// manual page are written from the same table, so the three never disagree.
// --help and --version belong to every program and are not listed in the
// tables; the texts add them.
#pragma once

#include <string>
#include <vector>

extern const char VERSION_TEXT[];  // "2021-03-31-1566 snapshot"

struct OptionRow {
    const char* name;   // "--track"
    const char* value;  // what follows it, one word per argument ("NAME", "T TEXT"); null for a switch
    const char* help;   // one line: what the option does, its range and default
};
// Arguments an option takes: the words of its value (0 for a switch).
int option_value_count(const OptionRow& row);

// A titled part of the manual page: paragraphs (separated by blank lines),
// then tagged entries (a name such as a variable or file, and its text).
struct ManualEntry {
    const char* tag;
    const char* text;
};
struct ManualSection {
    const char* title;  // "ENVIRONMENT"
    const char* text;   // may be empty
    std::vector<ManualEntry> entries;
};
struct ProgramManual {
    const char* name;                    // "rutline-sim"
    const char* summary;                 // what it is, one line starting in lower case
    std::vector<const char*> synopsis;   // the forms of the command line after the name
    const char* description;             // paragraphs separated by blank lines
    std::vector<OptionRow> options;
    std::vector<ManualSection> sections; // after OPTIONS: environment, files, exit status …
};

// The row whose name is `name` exactly (the text before any "="), or null.
const OptionRow* find_option(const ProgramManual& m, const std::string& name);
// One argument split at its first "=" when it is a long option written
// "--name=value"; otherwise the whole argument is the name.
struct SplitArgument {
    std::string name, value;
    bool joined = false;  // the value came after "="
};
SplitArgument split_argument(const std::string& arg);
enum HelpRequest { HELP_NONE, HELP_USAGE, HELP_VERSION };
// Whether the command line asks for --help or --version. Arguments are read
// left to right as the parser reads them: an option's value is skipped (so
// "--track --help" names a track), an unknown option or "--" ends the look,
// and the parser then answers for it.
HelpRequest help_request(const ProgramManual& m, int argc, const char* const* argv);
// --help: the synopsis, the summary and one line per option.
std::string usage_text(const ProgramManual& m);
// --version: "rutline-sim 2021-03-31-1566 snapshot\n".
std::string version_line(const ProgramManual& m);
// The short reminder after a command-line error: the synopsis's first line
// and where the options are listed.
std::string usage_hint(const ProgramManual& m);
// Answers --help or --version on standard output. True when it did: the
// program then ends with status 0.
bool answer_help_request(const ProgramManual& m, int argc, const char* const* argv);
// The manual page in the man(7) macros, section 6 (games).
std::string manual_page(const ProgramManual& m);
