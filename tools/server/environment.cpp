// RUTLINE_SERVER_* variables: the server's options from the environment, as
// a service manager or a container sets them. They are read before the
// command line, which wins, and go through the same checks.
#include "tools/server/server.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {
constexpr char PREFIX[] = "RUTLINE_SERVER_";

// "--max-clients" -> "RUTLINE_SERVER_MAX_CLIENTS".
std::string variable_for(const char* option) {
    std::string name = PREFIX;
    for (const char* c = option + 2; *c; c++) name += *c == '-' ? '_' : char(std::toupper(static_cast<unsigned char>(*c)));
    return name;
}

// A switch reads as on or off; anything else is refused.
bool switch_value(const std::string& text, bool& on) {
    for (const char* yes : {"1", "yes", "true", "on"})
        if (text == yes) {
            on = true;
            return true;
        }
    for (const char* no : {"0", "no", "false", "off", ""})
        if (text == no) {
            on = false;
            return true;
        }
    return false;
}
}  // namespace

int server_options_from_environment(const char* const* environment, ServerOptions& out) {
    for (const char* const* entry = environment; entry && *entry; entry++) {
        if (std::strncmp(*entry, PREFIX, sizeof PREFIX - 1) != 0) continue;
        const char* eq = std::strchr(*entry, '=');
        if (!eq) continue;
        std::string variable(*entry, size_t(eq - *entry)), value = eq + 1;
        const OptionRow* row = nullptr;
        for (const OptionRow& r : server_manual().options)
            if (variable_for(r.name) == variable) row = &r;
        if (!row) {
            std::fprintf(stderr, "rutline-server: %s names no option: ignored\n", variable.c_str());
            continue;
        }
        std::string error;
        bool on = false;
        if (row->value)
            apply_server_option(row->name, value, out, error);
        else if (!switch_value(value, on))
            error = "bad value '" + value + "' for " + row->name + " (1 or 0)";
        else if (on)
            apply_server_option(row->name, "", out, error);
        if (!error.empty()) {
            std::fprintf(stderr, "rutline-server: %s: %s\n%s", variable.c_str(), error.c_str(),
                         usage_hint(server_manual()).c_str());
            return 2;
        }
    }
    return 0;
}
