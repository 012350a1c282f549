// Search folders, opening by "@" name or path, reading (plain and gzip),
// writing, backups and safe replacement.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "files/files_local.h"

#ifndef RUTLINE_INSTALLED_DATA_DIR
// Default installed data folder when the build defines none; compute_folders lists it only if it
// exists as a folder and is not already in the list.
#define RUTLINE_INSTALLED_DATA_DIR "/usr/local/share/rutline"
#endif

namespace {

// join_cut truncates folder + rest to this many bytes, so an over-long "@" name opens a shortened
// path instead of failing.
constexpr int MAX_JOINED_PATH = 511;  // folder + "@" rest is cut to this
// make_backup is tried only for paths of at most this many bytes; longer paths are written without
// a backup.
constexpr int BACKUP_PATH_LIMIT = 1000;
// Highest N tried for "path.~N~"; when every one exists, no backup is made and the write is
// refused.
constexpr int MAX_BACKUPS = 9999;

// Run-wide: the search folders, computed on first use.
struct Folders {
    // Set by the first compute_folders and cleared by reset_search_folders, so the next query
    // recomputes the list.
    bool computed = false;
    // True only when list[0] is the home folder; writes and replacements by "@" name rely on that
    // index.
    bool home_known = false;
    std::vector<std::string> list;
};
Folders g_folders;
std::string g_installed = RUTLINE_INSTALLED_DATA_DIR;
long long g_fail_after = -1;  // simulated full disk, −1 off
int g_save_error = 0;         // errno of the last replacement that failed
void (*g_log)(const char*) = nullptr;

// stat follows symbolic links, so a link to a folder counts as a folder.
bool is_dir(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Appending "/" and then collapsing gives exactly one trailing slash, e.g. "/a//b/" becomes
// "/a//b//" and then "/a/b/".
std::string as_folder(std::string p) {
    p = collapse_slashes(p + "/");
    return p;
}

// XDG_DATA_HOME wins over HOME, and a relative value of either is ignored; "" means no home
// folder, which disables every write by "@" name.
std::string find_home() {
    const char* xdg = getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') return as_folder(std::string(xdg) + "/Rutline");
    const char* home = getenv("HOME");
    if (home && home[0] == '/') return as_folder(std::string(home) + "/.local/share/Rutline");
    return "";
}

// A non-empty QZ_HOME is used as given, even when relative; otherwise the running program's path
// is resolved through /proc.
std::string find_data() {
    const char* qz = getenv("QZ_HOME");
    if (qz && qz[0]) return as_folder(qz);
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    // readlink does not terminate the text, so the length is used; a result that fills the whole
    // buffer may be cut, so it is refused.
    if (n <= 0 || n >= (ssize_t)sizeof buf) return "";
    return data_folder_of_program(std::string(buf, (size_t)n));
}

}  // namespace

// Example: "/opt/x/bin/rut" gives folder "/opt/x/bin" and checks "/opt/x/share/rutline", falling
// back to "/opt/x/bin/". A program in "/" gives "/", and a name with no slash gives "".
std::string data_folder_of_program(const std::string& exe) {
    size_t slash = exe.rfind('/');
    if (slash == std::string::npos) return "";
    std::string folder = exe.substr(0, slash);  // "" for a program in "/"
    // Installed as PREFIX/bin/NAME: the data is in PREFIX/share/rutline, and
    // the program's own folder (often /usr/bin) is no data folder to index.
    size_t parent = folder.rfind('/');
    if (parent != std::string::npos) {
        std::string installed = folder.substr(0, parent) + "/share/rutline";
        if (is_dir(installed)) return as_folder(installed);
    }
    return as_folder(folder);
}

namespace {

// The list order is home, then the program's data folder, then the installed folder; reads search
// in this order, so a copy in home shadows the others. Only the installed folder is checked for
// duplicates.
void compute_folders() {
    if (g_folders.computed) return;
    g_folders = Folders{};
    g_folders.computed = true;
    std::string home = find_home();
    if (!home.empty()) {
        g_folders.list.push_back(home);
        g_folders.home_known = true;
    }
    std::string data = find_data();
    if (!data.empty()) g_folders.list.push_back(data);
    if (!g_installed.empty()) {
        std::string inst = as_folder(g_installed);
        if (is_dir(inst) && std::find(g_folders.list.begin(), g_folders.list.end(), inst) ==
                                g_folders.list.end())
            g_folders.list.push_back(inst);
    }
}

// Any mode without 'r', or with '+', writes: "w", "ab" and "r+" count, "rb" does not.
bool is_write_mode(const char* mode) {
    return !strchr(mode, 'r') || strchr(mode, '+');
}

// --- gzip ------------------------------------------------------------------

// Reads the next compressed block into the input buffer; false at the end
// of the stored data.
bool refill_input(DataFile* f) {
    // compressed_length is the stored length moved here by start_inflater; for a stream with no
    // limit it stays huge and reading stops when fread returns nothing.
    int64_t left = f->compressed_length - f->compressed_consumed;
    int want = (int)std::min<int64_t>(GZ_INPUT_BLOCK, left);
    if (want <= 0) return false;
    size_t got = fread(f->input, 1, (size_t)want, f->file);
    if (got == 0) return false;
    f->compressed_consumed += (int64_t)got;
    f->inflater.next_in = f->input;
    f->inflater.avail_in = (uInt)got;
    return true;
}

// Parses the gzip header at the start of the first block; returns the
// header's length or −1.
int parse_gzip_header(const unsigned char* p, int n) {
    // Bytes 31 and 139 identify gzip and 8 is deflate; flag values of 32 and above are reserved
    // and refused. The whole header must lie in the first block read.
    if (n < 10 || p[0] != 31 || p[1] != 139 || p[2] != 8 || p[3] >= 32) return -1;
    int flags = p[3];
    int at = 10;
    // FEXTRA: a two-byte little-endian length, then that many bytes.
    if (flags & 4) {
        if (at + 2 > n) return -1;
        at += 2 + (p[at] | p[at + 1] << 8);
    }
    // FNAME and then FCOMMENT, each a zero-terminated string. Example: flags 8 with the name "a"
    // gives 10 + 2 = 12.
    for (int flag : {8, 16}) {
        if (!(flags & flag)) continue;
        while (at < n && p[at]) at++;
        if (at >= n) return -1;
        at++;
    }
    // FHCRC: a two-byte header CRC, skipped unchecked.
    if (flags & 2) at += 2;
    return at <= n ? at : -1;
}

// The stored length becomes the compressed limit and the inflated length is left unlimited, since
// it is not known before inflating. On failure the caller's close_data_file frees the stream.
bool start_inflater(DataFile* f) {
    f->compressed_length = f->length;
    f->length = STREAM_NO_LIMIT;
    f->compressed_consumed = 0;
    f->compressed = true;
    if (!refill_input(f)) return false;
    int header = parse_gzip_header(f->input, (int)f->inflater.avail_in);
    if (header < 0) return false;
    f->inflater.next_in = f->input + header;
    f->inflater.avail_in -= (uInt)header;
    // A negative window size means raw deflate: the gzip header is parsed above and the trailer by
    // check_trailer, not by zlib.
    if (inflateInit2(&f->inflater, -15) != Z_OK) return false;
    f->crc = crc32(0, Z_NULL, 0);
    // Set only after inflateInit2 succeeds, so close_data_file never ends a stream that was not
    // initialised.
    f->inflater_started = true;
    return true;
}

// After the deflate data: the gzip trailer's CRC-32 and length must match
// what was inflated, so a damaged stream is reported.
void check_trailer(DataFile* f) {
    unsigned char t[8];
    int got = 0;
    // The 8-byte trailer may straddle input blocks, so it is copied piece by piece across refills.
    while (got < 8) {
        if (f->inflater.avail_in == 0 && !refill_input(f)) break;
        int n = std::min<int>(8 - got, (int)f->inflater.avail_in);
        memcpy(t + got, f->inflater.next_in, (size_t)n);
        f->inflater.next_in += n;
        f->inflater.avail_in -= (uInt)n;
        got += n;
    }
    auto le32 = [&](int at) {
        return (uLong)t[at] | (uLong)t[at + 1] << 8 | (uLong)t[at + 2] << 16 | (uLong)t[at + 3] << 24;
    };
    if (got < 8) {
        con_printf("Compressed data in '%.900s' ends early\n", f->name.c_str());
        f->failed = true;
    } else if (le32(0) != f->crc || le32(4) != (f->inflater.total_out & 0xffffffffUL)) {
        con_printf("Compressed data in '%.900s' is corrupt\n", f->name.c_str());
        f->failed = true;
    }
}

// Fills the output window; false when the stream has ended.
bool fill_window(DataFile* f) {
    f->window_pos = f->window_len = 0;
    // inflate can consume input without producing output, so an empty window is not taken as the
    // end while the stream is still running.
    while (!f->at_end && f->window_len == 0) {
        if (f->inflater.avail_in == 0 && !refill_input(f)) {
            con_printf("Compressed data in '%.900s' ends early\n", f->name.c_str());
            f->at_end = f->failed = true;
            break;
        }
        f->inflater.next_out = f->window;
        f->inflater.avail_out = GZ_OUTPUT_WINDOW;
        int r = inflate(&f->inflater, Z_NO_FLUSH);
        f->window_len = GZ_OUTPUT_WINDOW - (int)f->inflater.avail_out;
        // The CRC covers each window as it is produced, for check_trailer to compare at the end.
        f->crc = crc32(f->crc, f->window, (uInt)f->window_len);
        if (r == Z_STREAM_END) {
            f->at_end = true;
            check_trailer(f);
        } else if (r != Z_OK && r != Z_BUF_ERROR) {
            con_printf("Compressed data in '%.900s' is corrupt\n", f->name.c_str());
            f->at_end = f->failed = true;
        }
    }
    return f->window_len > 0;
}

// --- raw reads ---------------------------------------------------------------

int read_raw(DataFile* f, unsigned char* out, int count) {
    // Position is left to the caller. A plain stream is bounded by length - position, so an index
    // entry stops at the end of its own bytes inside the container.
    if (count <= 0) return 0;
    if (f->compressed) {
        int done = 0;
        while (done < count) {
            if (f->window_pos >= f->window_len && !fill_window(f)) break;
            int n = std::min(count - done, f->window_len - f->window_pos);
            memcpy(out + done, f->window + f->window_pos, (size_t)n);
            f->window_pos += n;
            done += n;
        }
        return done;
    }
    int n = (int)std::min<int64_t>(count, f->length - f->position);
    if (n <= 0) return 0;
    size_t got = fread(out, 1, (size_t)n, f->file);
    if (got < (size_t)n && ferror(f->file)) f->failed = true;
    return (int)got;
}

// --- opening -----------------------------------------------------------------

DataFile* open_gz_path(const std::string& path) {
    // Only the ".gz" form is tried; the stream's name is the ".gz" path, which is the name its
    // messages use.
    FILE* fp = open_regular_file(path + ".gz");
    if (!fp) return nullptr;
    return open_data_stream(fp, (path + ".gz").c_str(), 0, STREAM_NO_LIMIT, true);
}

// Copies path to the first free "path.~N~"; false when that fails.
bool make_backup(const std::string& path) {
    // The source is opened first, so an unreadable file gets no backup. The first N with no
    // existing entry is used: with "path.~1~" present, "path.~2~" is written.
    FILE* in = open_regular_file(path);
    if (!in) return false;
    std::string backup;
    for (int i = 1; i <= MAX_BACKUPS && backup.empty(); i++) {
        std::string candidate = path + ".~" + std::to_string(i) + "~";
        if (access(candidate.c_str(), F_OK) != 0) backup = candidate;
    }
    FILE* out = backup.empty() ? nullptr : fopen(backup.c_str(), "wb");
    bool ok = out != nullptr;
    std::vector<char> block(65536);
    while (ok) {
        size_t n = fread(block.data(), 1, block.size(), in);
        if (n == 0) break;
        ok = fwrite(block.data(), 1, n, out) == n;
    }
    ok = ok && !ferror(in);
    fclose(in);
    if (out && fclose(out) != 0) ok = false;
    // A partial backup is removed, so a failed copy leaves no stray "~N~" file.
    if (!ok && out) remove(backup.c_str());
    return ok;
}

DataFile* open_single_path(const std::string& path, const char* mode) {
    // A leading '~' asks for a backup of an existing file; it is stripped before fopen sees the
    // mode.
    bool backup = mode[0] == '~';
    if (backup) mode++;
    if (is_write_mode(mode)) {
        // Parent folders are created only for paths under 1024 bytes.
        if (path.size() < 1024) make_folders_along(path);
        // When the backup fails, nullptr is returned before fopen, so the existing file is not
        // truncated.
        if (backup && path.size() <= BACKUP_PATH_LIMIT && access(path.c_str(), F_OK) == 0 &&
            !make_backup(path))
            return nullptr;
        FILE* fp = fopen(path.c_str(), mode);
        return fp ? open_data_stream(fp, path.c_str(), 0, STREAM_NO_LIMIT, false) : nullptr;
    }
    // Reading tries the plain file first, then the same path with ".gz".
    if (FILE* fp = open_regular_file(path)) return open_data_stream(fp, path.c_str(), 0, STREAM_NO_LIMIT, false);
    return open_gz_path(path);
}

DataFile* open_index_entry(const std::string& rest) {
    // Both the plain and the ".gz" name are looked up. When both are indexed, the lower source
    // wins and a tie goes to the plain entry; e.g. plain at source 2 and gz at source 1 picks gz.
    int plain = find_in_file_index(rest.c_str());
    int gz = find_in_file_index((rest + ".gz").c_str());
    const FileIndexEntry* a = file_index_entry(plain);
    const FileIndexEntry* b = file_index_entry(gz);
    const FileIndexEntry* e = a;
    if (!a || (b && b->source < a->source)) e = b;
    if (!e) return nullptr;
    FILE* fp = open_regular_file(e->container);
    if (!fp) return nullptr;
    if (fseek(fp, e->offset, SEEK_SET) != 0) {
        fclose(fp);
        return nullptr;
    }
    // The entry's offset and size bound the stream within the container; e == b marks it
    // compressed.
    return open_data_stream(fp, e->name.c_str(), e->offset, e->size, e == b);
}

std::string join_cut(const std::string& folder, const std::string& rest) {
    std::string p = folder + rest;
    if (p.size() > MAX_JOINED_PATH) p.resize(MAX_JOINED_PATH);
    return p;
}

bool raw_write(DataFile* f, const void* bytes, size_t n) {
    if (!f || f->failed) return false;
    // Simulated full disk: the budget counts down, e.g. 100 minus a 60-byte write leaves 40, and a
    // following 50-byte write fails with ENOSPC. The budget then drops to 0, so every later write
    // of one byte or more fails.
    if (g_fail_after >= 0) {
        if ((long long)n > g_fail_after) {
            g_fail_after = 0;
            f->failed = true;
            f->write_error = ENOSPC;
            return false;
        }
        g_fail_after -= (long long)n;
    }
    if (fwrite(bytes, 1, n, f->file) != n) {
        f->failed = true;
        // errno may be 0 after a short fwrite, so EIO is recorded then; once failed, the stream
        // refuses all later writes.
        f->write_error = errno ? errno : EIO;
    }
    return !f->failed;
}

}  // namespace

// ---------------------------------------------------------------------------

std::string collapse_slashes(const std::string& path) {
    // Each run of '/' becomes one, e.g. "a///b" becomes "a/b".
    std::string out;
    out.reserve(path.size());
    for (char c : path)
        if (c != '/' || out.empty() || out.back() != '/') out += c;
    return out;
}

// Leading slashes are dropped so the name stays relative. Any segment that is exactly ".." refuses
// the whole name: "a/../b" fails, "a/..b" passes. An empty result is refused too.
bool clean_data_name(const char* rest, std::string& out) {
    std::string name = collapse_slashes(rest);
    while (!name.empty() && name[0] == '/') name.erase(0, 1);
    size_t start = 0;
    // start <= size also visits the empty segment after a trailing slash, so the loop always ends
    // with start past the end.
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        if (name.compare(start, end - start, "..") == 0 && end - start == 2) return false;
        start = end + 1;
    }
    if (name.empty()) return false;
    out = name;
    return true;
}

// This only checks the name: an absolute one, or one with a ".." segment, is refused and reported
// under `source`. A leading "@" is optional.
bool data_name_allowed(const char* name, const char* source) {
    if (!name) return false;
    const char* rest = name[0] == '@' ? name + 1 : name;
    bool inside = rest[0] != '/';
    for (const char* p = rest; inside && *p;) {
        const char* end = strchr(p, '/');
        size_t n = end ? (size_t)(end - p) : strlen(p);
        if (n == 2 && p[0] == '.' && p[1] == '.') inside = false;
        p += n + (end ? 1 : 0);
    }
    if (!inside)
        con_printf("%.400s names '%.400s', outside the data folders: refused\n", source ? source : "A data file",
                   name);
    return inside;
}

// Creates every prefix that ends just before a '/' and skips runs of slashes. "/a/b/c" creates
// "/a" and "/a/b" but not "c"; a trailing slash makes the last folder as well. mkdir errors, such
// as an existing folder, are ignored.
void make_folders_along(const std::string& path) {
    for (size_t i = 1; i < path.size(); i++)
        if (path[i] == '/' && path[i - 1] != '/') mkdir(path.substr(0, i).c_str(), 0777);
}

// Nothing is formatted without a hook, and vsnprintf cuts messages longer than 1023 bytes.
void files_log(const char* fmt, ...) {
    if (!g_log) return;
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    g_log(buf);
}

void set_files_log(void (*log)(const char*)) { g_log = log; }
void simulate_write_failure_after(long long bytes) { g_fail_after = bytes; }
// null clears the installed folder; either change takes effect only at the next compute, after
// reset_search_folders.
void set_installed_data_folder(const char* folder) { g_installed = folder ? folder : ""; }

// nullptr when out of range. The pointer stays valid until reset_search_folders replaces the list.
const char* search_folder(int i) {
    compute_folders();
    if (i < 0 || i >= (int)g_folders.list.size()) return nullptr;
    return g_folders.list[(size_t)i].c_str();
}

int search_folder_count() {
    compute_folders();
    return (int)g_folders.list.size();
}

std::string home_folder() {
    compute_folders();
    return g_folders.home_known ? g_folders.list[0] : std::string();
}

// The file index is freed along with the folder list, and the next query recomputes the folders.
void reset_search_folders() {
    free_file_index();
    g_folders = Folders{};
}

FILE* open_regular_file(const std::string& path) {
    // Without O_NONBLOCK, opening a FIFO waits for a writer forever.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Only a missing file or a bad path stays silent; other errors, such as permission, are
        // printed.
        if (errno != ENOENT && errno != ENOTDIR && errno != ENAMETOOLONG)
            con_printf("Can't read '%.900s': %s\n", path.c_str(), strerror(errno));
        return nullptr;
    }
    struct stat st;
    // FIFOs, folders and devices are refused. Once the type is checked, O_NONBLOCK is cleared so
    // that later reads block normally.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        con_printf("'%.900s' is not a regular file: not read\n", path.c_str());
        close(fd);
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* fp = fdopen(fd, "rb");
    if (!fp) close(fd);
    return fp;
}

// Takes ownership of fp: when the inflater cannot start, close_data_file closes it together with
// the stream.
DataFile* open_data_stream(FILE* fp, const char* name, int32_t offset, int64_t length,
                           bool compressed) {
    DataFile* f = new DataFile;
    f->file = fp;
    f->name = name;
    f->offset = offset;
    f->length = length;
    if (compressed && !start_inflater(f)) {
        close_data_file(f);
        return nullptr;
    }
    return f;
}

// The bytes are copied into f->memory, and the FILE reads from that copy. An empty input still
// gets one zero byte for fmemopen, but length stays 0, so plain reads return nothing.
DataFile* open_memory_data_file(const void* bytes, size_t size, bool compressed) {
    if (size > (size_t)STREAM_UNLIMITED || (!bytes && size)) return nullptr;
    DataFile* f = new DataFile;
    f->name = "memory";
    f->length = (int64_t)size;
    f->memory.assign(size ? (const char*)bytes : "", size);
    if (f->memory.empty()) f->memory.push_back('\0');  // fmemopen wants a buffer
    f->file = fmemopen(f->memory.data(), f->memory.size(), "rb");
    if (!f->file || (compressed && !start_inflater(f))) {
        close_data_file(f);
        return nullptr;
    }
    return f;
}

// Names without "@" are plain paths, used as given. An "@" name is cleaned first; writes go only
// to the home folder, and reads try each search folder in order, then the file index.
DataFile* open_data_file(const char* name, const char* mode) {
    if (!name || !mode) return nullptr;
    if (name[0] != '@') return open_single_path(name, mode);
    std::string rest;
    if (!clean_data_name(name + 1, rest)) {
        con_printf("Refusing file name '%.900s'\n", name);
        return nullptr;
    }
    // The '~' backup marker is skipped only for the mode test and is still passed on to
    // open_single_path.
    const char* m = mode[0] == '~' ? mode + 1 : mode;
    if (is_write_mode(m)) {  // the home folder only, as for replacements
        compute_folders();
        return g_folders.home_known ? open_single_path(join_cut(g_folders.list[0], rest), mode) : nullptr;
    }
    for (int i = 0; const char* folder = search_folder(i); i++)
        if (DataFile* f = open_single_path(join_cut(folder, rest), mode)) return f;
    return open_index_entry(rest);
}

void close_data_file(DataFile* f) {
    if (!f) return;
    if (f->inflater_started) inflateEnd(&f->inflater);
    if (f->file) fclose(f->file);
    // A temporary that was never renamed is deleted, so closing an uncommitted replacement
    // discards its contents.
    if (!f->temp_path.empty()) remove(f->temp_path.c_str());
    delete f;
}

int read_data_char(DataFile* f) {
    if (!f) return -1;
    // A pushed-back byte also counts toward position, because unread_data_char took it off.
    if (f->pushback >= 0) {
        int c = f->pushback;
        f->pushback = -1;
        f->position++;
        return c;
    }
    int c;
    if (f->compressed) {
        if (f->window_pos >= f->window_len && !fill_window(f)) return -1;
        c = f->window[f->window_pos++];
    } else {
        // The scanner reads byte by byte: skip fread's per-call overhead.
        if (f->position >= f->length) return -1;
        c = getc_unlocked(f->file);
        if (c == EOF) {
            if (ferror(f->file)) f->failed = true;
            return -1;
        }
    }
    f->position++;
    return c;
}

// Puts one character back (the scanner's look-ahead).
void unread_data_char(DataFile* f, int c) {
    // Only one byte is held; a second unread before a read is dropped.
    if (c < 0 || f->pushback >= 0) return;
    f->pushback = c;
    f->position--;
}

// Works like fgets: the '\n' is kept and at most size - 1 bytes are read. nullptr is returned only
// when nothing was read; a longer line continues on the next call.
char* read_data_line(DataFile* f, char* buffer, int size) {
    if (!f || !buffer || size <= 0) return nullptr;
    int n = 0;
    while (n < size - 1) {
        int c = read_data_char(f);
        if (c < 0) break;
        buffer[n++] = (char)c;
        if (c == '\n') break;
    }
    buffer[n] = 0;
    return n ? buffer : nullptr;
}

int read_data_bytes(DataFile* f, void* buffer, int count) {
    if (!f || !buffer || count <= 0) return 0;
    unsigned char* out = static_cast<unsigned char*>(buffer);
    int done = 0;
    // The pushed-back byte goes through read_data_char, which already counts it in position; only
    // read_raw's bytes are added below.
    if (f->pushback >= 0) {
        out[done++] = (unsigned char)read_data_char(f);
    }
    int n = read_raw(f, out + done, count - done);
    f->position += n;
    return done + n;
}

bool write_data_bytes(DataFile* f, const void* bytes, int count) {
    return count >= 0 && raw_write(f, bytes, (size_t)count);
}

// --- replacement ---------------------------------------------------------------

namespace {

DataFile* open_temp_beside(const std::string& target) {
    make_folders_along(target);
    std::string temp = target + ".XXXXXX";
    // mkstemp creates the file with mode 0600. fchmod widens it to what fopen would give under the
    // current umask, e.g. 0644 with umask 022; umask can only be read by setting it, so it is
    // restored at once.
    int fd = mkstemp(temp.data());
    if (fd < 0) {
        g_save_error = errno;
        con_printf("Can't write '%.900s': %s\n", target.c_str(), strerror(errno));
        return nullptr;
    }
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    FILE* fp = fdopen(fd, "wb");
    if (!fp) {
        close(fd);
        remove(temp.c_str());
        return nullptr;
    }
    // The stream is named after the target, so messages name the real file rather than the
    // temporary.
    DataFile* f = open_data_stream(fp, target.c_str(), 0, STREAM_NO_LIMIT, false);
    f->temp_path = temp;
    f->target_path = target;
    return f;
}

// Temporary files of earlier saves of the same target that were cut short
// (a crash, a power cut): "name.XXXXXX" beside it, untouched for a minute
// (so a save running in another instance is left alone).
void remove_stale_temporaries(const std::string& target) {
    size_t slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    DIR* d = opendir(folder.c_str());
    if (!d) return;
    time_t now = time(nullptr);
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        // Only base + "." + six characters fit, the shape mkstemp gives; the loop below also
        // requires every one of the six to be alphanumeric.
        if (name.size() != base.size() + 7 || name.compare(0, base.size(), base) != 0 || name[base.size()] != '.')
            continue;
        bool temp_like = true;
        for (size_t i = base.size() + 1; i < name.size(); i++) temp_like = temp_like && isalnum((unsigned char)name[i]);
        std::string path = (slash == std::string::npos ? "" : folder) + name;
        struct stat st;
        // lstat keeps symbolic links from being followed or removed; only regular files unchanged
        // for 60 seconds are deleted.
        if (temp_like && lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && now - st.st_mtime >= 60)
            remove(path.c_str());
    }
    closedir(d);
}

// After a rename the folder entry itself must reach the disk, or a power cut
// can bring back the old file.
void sync_folder_of(const std::string& target) {
    size_t slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    // Opening or syncing the folder can fail; either way the rename has already happened, so the
    // failure is ignored.
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

}  // namespace

DataFile* open_replacement_file(const char* name) {
    // Reset first, so last_save_error describes only this save.
    g_save_error = 0;
    if (!name) return nullptr;
    // A plain name gets its temporary beside the given path, in any folder.
    if (name[0] != '@') return open_temp_beside(name);
    std::string rest;
    if (!clean_data_name(name + 1, rest)) {
        con_printf("Refusing file name '%.900s'\n", name);
        return nullptr;
    }
    // Only the home folder: the data folders belong to the installation (or
    // to the build), and a copy written there would shadow its file for
    // every later run.
    compute_folders();
    if (!g_folders.home_known) {
        g_save_error = ENOENT;
        con_printf("No home folder: '%.900s' is not saved\n", rest.c_str());
        return nullptr;
    }
    return open_temp_beside(join_cut(g_folders.list[0], rest));
}

namespace {
// Flushes the temporary to the disk and closes it; errno of the first
// failure in `error`.
bool finish_replacement(DataFile* f, int& error) {
    // A write error recorded by raw_write comes first. step keeps the errno of the first failing
    // flush, fsync or close.
    error = f->write_error;
    auto step = [&error](bool done) {
        if (!done && error == 0) error = errno ? errno : EIO;
        return done;
    };
    bool ok = !f->failed && f->file && step(fflush(f->file) == 0) && step(fsync(fileno(f->file)) == 0);
    // fclose runs even after an earlier failure, so the FILE is not leaked. file is cleared so
    // close_data_file does not close it again.
    if (f->file && !step(fclose(f->file) == 0)) ok = false;
    f->file = nullptr;
    return ok;
}

bool rename_replacement(DataFile* f, int& error) {
    if (rename(f->temp_path.c_str(), f->target_path.c_str()) != 0) {
        if (error == 0) error = errno ? errno : EIO;
        return false;
    }
    // Without this, close_data_file would delete the file now at the target path.
    f->temp_path.clear();  // renamed: nothing left to remove
    sync_folder_of(f->target_path);
    remove_stale_temporaries(f->target_path);
    return true;
}

void say_not_replaced(const DataFile* f, int error) {
    con_printf("Can't write '%.900s': %s; the file is left as it was\n", f->target_path.c_str(),
               strerror(error ? error : EIO));
}

// A target a file cannot be renamed over (a folder, say): refused before
// anything of a set is renamed.
bool target_replaceable(const std::string& target, int& error) {
    struct stat st;
    // A missing target, a regular file or a symbolic link can be renamed over; rename replaces the
    // link itself.
    if (lstat(target.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) return true;
    error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return false;
}
}  // namespace

// f is always closed. On failure, close_data_file deletes the temporary and the target keeps its
// old contents.
bool commit_replacement_file(DataFile* f) {
    if (!f) return false;
    int error = 0;
    bool ok = finish_replacement(f, error) && rename_replacement(f, error);
    if (!ok) say_not_replaced(f, error);
    g_save_error = ok ? 0 : error;
    close_data_file(f);
    return ok;
}

// Two phases: every file is written, flushed and checked before anything is renamed, so a failure
// there leaves every target unchanged. A rename failing later leaves the earlier ones done and
// stops the rest.
bool replace_file_set(const std::vector<std::pair<std::string, std::string>>& files, std::string& failed) {
    failed.clear();
    std::vector<DataFile*> open;
    int error = 0;
    bool ok = true;
    for (const auto& [name, bytes] : files) {
        DataFile* f = open_replacement_file(name.c_str());
        if (f) open.push_back(f);
        if (!f || !write_data_bytes(f, bytes.data(), (int)bytes.size()) || !finish_replacement(f, error) ||
            !target_replaceable(f->target_path, error)) {
            if (f) say_not_replaced(f, error);
            failed = name;
            ok = false;
            break;
        }
    }
    // Renames run only when every entry opened, so open[k] matches files[k].
    for (size_t k = 0; ok && k < open.size(); k++)
        if (!rename_replacement(open[k], error)) {
            say_not_replaced(open[k], error);
            failed = files[k].first;
            ok = false;
        }
    g_save_error = ok ? 0 : (error ? error : EIO);
    // Renamed entries have an empty temp_path, so only the unrenamed temporaries are removed.
    for (DataFile* f : open) close_data_file(f);  // removes the temporaries not renamed
    return ok;
}

bool replace_file_contents(const char* name, const std::string& contents) {
    DataFile* f = open_replacement_file(name);
    if (!f) return false;  // said by the open
    // The result is not checked here: a failed write sets f->failed, and finish_replacement
    // reports it at commit.
    write_data_bytes(f, contents.data(), (int)contents.size());
    return commit_replacement_file(f);
}

int last_save_error() { return g_save_error; }

namespace {

enum class BlockRead { OK, MISSING, TOO_LARGE, NO_MEMORY };

// Hands the file's bytes (inflated ones for a ".gz" stream) to `take` in
// blocks of 64 KiB; stops before the total would exceed `cap`. A damaged
// gzip stream ends where it breaks (the stream reports it).
BlockRead read_blocks(const char* name, const DataBlockSink& take, int64_t cap) {
    // Opened for reading, so a ".gz" copy or a file index entry can also be found.
    DataFile* f = open_data_file(name, "rb");
    if (!f) return BlockRead::MISSING;
    BlockRead result = BlockRead::OK;
    // One 64 KiB buffer is shared by every call on the same thread.
    static thread_local char block[65536];
    int64_t total = 0;
    // A plain stream's size is known: one too large is refused unread.
    struct stat st;
    int64_t known = f->length;
    // An index entry has a finite length; a plain file opened with no limit takes its size from
    // fstat. A compressed size is unknown, so it is checked while reading.
    if (!f->compressed && known == STREAM_NO_LIMIT && fstat(fileno(f->file), &st) == 0) known = st.st_size;
    if (!f->compressed && known > cap) {
        close_data_file(f);
        return BlockRead::TOO_LARGE;
    }
    try {
        for (;;) {
            // Asks for at most one byte beyond the cap. Example with cap 10: want is 11; if 11
            // bytes arrive, total exceeds 10 and the result is TOO_LARGE before take sees them.
            int want = (int)std::min<int64_t>((int64_t)sizeof block, cap - total + 1);
            int n = read_data_bytes(f, block, want);
            if (n <= 0) break;
            total += n;
            if (total > cap) {
                result = BlockRead::TOO_LARGE;
                break;
            }
            if (take) take(block, (size_t)n);
        }
    } catch (const std::bad_alloc&) {
        result = BlockRead::NO_MEMORY;
    }
    close_data_file(f);
    return result;
}

bool report_block_read(BlockRead r, const char* name, int64_t cap) {
    switch (r) {
        case BlockRead::OK: return true;
        // Silent because open_regular_file already printed any cause other than a missing file.
        case BlockRead::MISSING: return false;
        case BlockRead::TOO_LARGE:
            con_printf("'%.900s' is larger than %lld bytes: not read\n", name, (long long)cap);
            return false;
        case BlockRead::NO_MEMORY:
            con_printf("Out of memory reading '%.900s': not read\n", name);
            return false;
    }
    return false;
}

}  // namespace

bool read_data_file_blocks(const std::string& name, const DataBlockSink& take, int64_t cap) {
    return report_block_read(read_blocks(name.c_str(), take, cap), name.c_str(), cap);
}

bool read_whole_data_file(const std::string& name, std::string& bytes, int64_t cap) {
    // Swapping with an empty string also frees the old capacity; on any failure, bytes ends up
    // empty.
    std::string().swap(bytes);
    // Gathered in pieces of 1 MiB and joined at the end, so a stream that
    // inflates past the cap never holds a doubled string on the way.
    constexpr size_t PIECE = 1 << 20;
    std::vector<std::string> pieces;
    auto gather = [&pieces](const void* b, size_t n) {
        const char* p = (const char*)b;
        while (n > 0) {
            if (pieces.empty() || pieces.back().size() == PIECE) {
                pieces.emplace_back();
                pieces.back().reserve(PIECE);
            }
            size_t take = std::min(n, PIECE - pieces.back().size());
            pieces.back().append(p, take);
            p += take;
            n -= take;
        }
    };
    BlockRead r = read_blocks(name.c_str(), gather, cap);
    if (r == BlockRead::OK) {
        try {
            // Reserving one piece too many at most keeps the joins below from reallocating.
            bytes.reserve(pieces.size() * PIECE);
            for (std::string& piece : pieces) {
                bytes += piece;
                std::string().swap(piece);
            }
        } catch (const std::bad_alloc&) {
            std::string().swap(bytes);
            r = BlockRead::NO_MEMORY;
        }
    }
    return report_block_read(r, name.c_str(), cap);
}

std::optional<std::string> file_to_string(const char* name) {
    if (!name) return std::nullopt;
    std::string s;
    auto append = [&s](const void* b, size_t n) { s.append((const char*)b, n); };
    // FILE_TO_STRING_CAP - 1 bytes at most; an over-long file gets this function's own message
    // instead of the generic one.
    BlockRead r = read_blocks(name, append, FILE_TO_STRING_CAP - 1);
    if (r == BlockRead::TOO_LARGE) {
        con_printf("File %.900s too long for file_to_string\n", name);
        return std::nullopt;
    }
    if (!report_block_read(r, name, FILE_TO_STRING_CAP - 1)) return std::nullopt;
    return s;
}

bool rename_data_file(const char* from, const char* to) {
    // An "@" name resolves only into the home folder, with no search; a plain name is used as
    // given. Without a home folder, or with a refused name, nothing is renamed.
    auto resolve = [](const char* n, std::string& out) {
        if (n[0] != '@') {
            out = n;
            return true;
        }
        std::string rest, home = home_folder();
        if (home.empty() || !clean_data_name(n + 1, rest)) return false;
        out = join_cut(home, rest);
        return true;
    };
    std::string a, b;
    if (!from || !to || !resolve(from, a) || !resolve(to, b)) return false;
    return rename(a.c_str(), b.c_str()) == 0;
}

// Creates the home folder and returns the path of the log file inside it, or "" after printing the
// reason.
std::string prepare_home_folder() {
    std::string home = home_folder();
    // With no log yet, standard error is the only place to say so.
    if (home.empty()) {
        fprintf(stderr, "No home folder (neither XDG_DATA_HOME nor HOME is an absolute path): settings are not "
                        "kept and no log is written\n");
        return "";
    }
    if (home.size() > 1023) {
        fprintf(stderr, "The home folder path '%.200s...' is too long: no log is written\n", home.c_str());
        return "";
    }
    // home ends with '/', so this creates the home folder itself as well.
    make_folders_along(home);
    if (!is_dir(home)) {
        // The mkdir is repeated only to obtain an errno for the message; the function still
        // returns "".
        int error = mkdir(home.c_str(), 0777) == 0 ? 0 : errno;
        fprintf(stderr, "Can't create the home folder '%s': %s; settings are not kept and no log is written\n",
                home.c_str(), strerror(error));
        return "";
    }
    return home + "lastlog.txt";
}
