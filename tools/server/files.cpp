// Files clients send with --accept-files: "sendfile" opens a transfer and is
// answered "sendready", each "sendpart -" appends its bytes to a temporary
// file in the folder (4 MiB at most), and "namefile NAME" gives the file its
// name, never replacing a file that is already there.
#include "tools/server/server_local.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr char SENDPART[] = "sendpart -";
constexpr int SENDPART_BYTES = int(sizeof SENDPART) - 1;
constexpr char NAMEFILE[] = "namefile ";
constexpr int NAMEFILE_BYTES = int(sizeof NAMEFILE) - 1;
constexpr size_t MAX_NAME = 255;  // a file name's bytes on the usual file systems

bool starts_with(const uint8_t* p, int n, const char* word, int length) {
    return n >= length && std::memcmp(p, word, size_t(length)) == 0;
}

// "sendfile" after blanks, then a blank or the end.
bool is_sendfile(const uint8_t* p, int n) {
    int i = 0;
    while (i < n && std::isspace(p[i])) i++;
    static const char WORD[] = "sendfile";
    int w = int(sizeof WORD) - 1;
    if (n - i < w || std::memcmp(p + i, WORD, size_t(w)) != 0) return false;
    return i + w == n || std::isspace(p[i + w]);
}

void remove_quietly(const std::string& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

// The temporary file's name holds a "#", which no accepted name may, so it
// never meets a file a client names.
std::string temp_path(const Server& s, int slot) {
    const ServerClient& c = s.clients[size_t(slot)];
    return (fs::path(s.options.accept_files) / string_printf("#incoming-%d-%08x.part", slot, c.conn)).string();
}

void deny(Server& s, int slot) { queue_text(s, slot, MSG_COMMAND, "senddenied"); }

void begin_file(Server& s, int slot) {
    ServerClient& c = s.clients[size_t(slot)];
    abandon_file(s, slot);  // a new "sendfile" replaces an unfinished transfer
    std::string temp = temp_path(s, slot);
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) {
        emit(s, "file %d: refused, cannot write in %s", slot, s.options.accept_files.c_str());
        deny(s, slot);
        return;
    }
    std::fclose(f);
    c.incoming.open = true;
    c.incoming.temp = temp;
    c.incoming.bytes = 0;
    queue_text(s, slot, MSG_COMMAND, "sendready");
}

void add_part(Server& s, int slot, const uint8_t* bytes, int n) {
    IncomingFile& in = s.clients[size_t(slot)].incoming;
    if (!in.open) {  // no "sendfile" before it, or the transfer was refused
        s.figures.dropped++;
        return;
    }
    if (in.bytes + uint64_t(n) > INCOMING_FILE_MAX) {
        emit(s, "file %d: refused, over %llu bytes", slot, (unsigned long long)INCOMING_FILE_MAX);
        abandon_file(s, slot);
        deny(s, slot);
        return;
    }
    std::FILE* f = std::fopen(in.temp.c_str(), "ab");
    bool written = f && std::fwrite(bytes, 1, size_t(n), f) == size_t(n);
    if (f && std::fclose(f) != 0) written = false;
    if (!written) {
        emit(s, "file %d: refused, cannot write in %s", slot, s.options.accept_files.c_str());
        abandon_file(s, slot);
        deny(s, slot);
        return;
    }
    in.bytes += uint64_t(n);
}

void name_file(Server& s, int slot, const uint8_t* p, int n) {
    IncomingFile& in = s.clients[size_t(slot)].incoming;
    if (!in.open) {
        s.figures.dropped++;
        return;
    }
    std::string name(reinterpret_cast<const char*>(p), size_t(n));
    std::string shown = clean_text(p, n, 64);
    if (!acceptable_file_name(name)) {
        emit(s, "file %d: refused, bad name '%s'", slot, shown.c_str());
        abandon_file(s, slot);
        return;
    }
    // A hard link fails when the name is taken, so an existing file is
    // never replaced, even by a file arriving at the same moment.
    fs::path target = fs::path(s.options.accept_files) / name;
    std::error_code ec;
    fs::create_hard_link(in.temp, target, ec);
    if (ec) {
        if (ec == std::errc::file_exists)
            emit(s, "file %d: refused, %s exists", slot, name.c_str());
        else
            emit(s, "file %d: refused, %s: %s", slot, name.c_str(), ec.message().c_str());
        abandon_file(s, slot);
        return;
    }
    uint64_t bytes = in.bytes;
    abandon_file(s, slot);  // the temporary name goes; the file stays under its own
    s.figures.files++;
    emit(s, "file %d: %s %llu bytes", slot, name.c_str(), (unsigned long long)bytes);
}

}  // namespace

bool acceptable_file_name(const std::string& name) {
    if (name.empty() || name.size() > MAX_NAME || name == "." || name == "..") return false;
    for (char ch : name) {
        bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' ||
                  ch == '.';
        if (!ok) return false;
    }
    return true;
}

void file_command(Server& s, int slot, const uint8_t* p, int n) {
    if (is_sendfile(p, n)) {
        if (s.options.accept_files.empty())
            deny(s, slot);
        else
            begin_file(s, slot);
        return;
    }
    if (starts_with(p, n, SENDPART, SENDPART_BYTES)) {
        add_part(s, slot, p + SENDPART_BYTES, n - SENDPART_BYTES);
        return;
    }
    if (starts_with(p, n, NAMEFILE, NAMEFILE_BYTES)) name_file(s, slot, p + NAMEFILE_BYTES, n - NAMEFILE_BYTES);
}

void abandon_file(Server& s, int slot) {
    IncomingFile& in = s.clients[size_t(slot)].incoming;
    if (!in.temp.empty()) remove_quietly(in.temp);
    in = IncomingFile{};
}

void server_close_files(Server& s) {
    for (int slot = 0; slot < SLOT_COUNT; slot++) abandon_file(s, slot);
}
