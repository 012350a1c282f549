// Fuzz input as a command line: the program name, then the bytes split at
// NUL bytes into at most 63 arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct FuzzCommandLine {
    std::vector<std::string> args;
    std::vector<const char*> argv;  // into args
};

inline FuzzCommandLine fuzz_command_line(const char* program, const uint8_t* data, size_t size) {
    FuzzCommandLine c;
    c.args.push_back(program);
    std::string cur;
    for (size_t i = 0; i < size && c.args.size() < 64; i++) {
        if (data[i] == 0) {
            c.args.push_back(cur);
            cur.clear();
        } else {
            cur += char(data[i]);
        }
    }
    if (!cur.empty()) c.args.push_back(cur);
    for (const std::string& a : c.args) c.argv.push_back(a.c_str());
    return c;
}
