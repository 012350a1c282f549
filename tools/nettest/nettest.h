// The network test tools' shared pieces: the wall clock, their option
// reading, loopback addresses and a socket's traffic figures. The tools
// (net_relay, net_soak, net_hostile) send only to 127.0.0.0/8.
#pragma once

#include "net/transport.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

// Seconds of a steady clock from the first call.
double wall_seconds();
void sleep_seconds(double s);

// A tool's options: "--name value" pairs and switches. Each is handed to
// `take(name, value)`, which returns "" when it took it or the error text;
// a switch (named in `switches`) gets "". A bad option prints the error and
// the usage on standard error; the result is then the exit status 2.
int read_tool_options(const char* tool, const char* usage, int argc, char** argv,
                      const std::vector<std::string>& switches,
                      const std::function<std::string(const std::string& name, const std::string& value)>& take);
// Numbers for the options: false unless the whole text is a number in range.
bool option_number(const std::string& text, double lo, double hi, double& out);
// "127.x.y.z:PORT" (PORT 1..65535): only loopback addresses are taken, so a
// tool never sends anywhere else.
bool loopback_address(const std::string& text, NetAddress& out);
// 127.0.0.1 on a free port (or `port`); false with the error on standard error.
bool open_loopback(Transport& out, uint32_t ip = LOOPBACK_IP, uint16_t port = 0);

// VmRSS and VmHWM of this process, kB (0 when unreadable).
long resident_kb();
long peak_resident_kb();
// The same of another process (by /proc/PID/status).
long process_peak_kb(int pid);
