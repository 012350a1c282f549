// The console page: the input line, the command history and the page.
#include "ui/layout/ui_layout.h"

#include <algorithm>

#include "render/scene/text.h"

namespace {

// The k-th newest history entry (1 = newest).
const std::string& history_entry(const ConsoleState& st, int k) {
    // k counts back from the end, so it must lie in 1..history.size(); browse only passes a next
    // that is nonzero and clamped into that range.
    return st.history[st.history.size() - size_t(k)];
}

// Browse position 0 means the input holds the live edited line, and k means it shows the k-th
// newest entry; direction +1 moves to older entries. For example, with 3 entries and browse at 3,
// another +1 clamps to 3, and the early return leaves everything untouched.
void browse(ConsoleState& st, int direction) {
    int next = std::clamp(st.browse + direction, 0, int(st.history.size()));
    if (next == st.browse) return;
    // The edited line is kept where the browsing left it.
    if (st.browse == 0) st.edited = st.input;
    else st.history[st.history.size() - size_t(st.browse)] = st.input;
    // Before moving, the current input was saved back into the slot being left: into edited at
    // position 0, or into the history entry itself otherwise. Returning to a slot therefore shows
    // any edits made there.
    st.browse = next;
    st.input = next == 0 ? st.edited : history_entry(st, next);
    // The cursor is put at the end of the recalled text.
    st.cursor = int(st.input.size());
}

void submit(ConsoleState& st, const ConsoleHost& host, double now) {
    // The line is copied first because execute_console_line receives the whole state; history
    // stores this copy.
    std::string line = st.input;
    // A line that execute_console_line answers false for stays in the input and is not added to
    // history.
    if (!execute_console_line(st, host, line, now)) return;
    // The stored line is cut to CONSOLE_INPUT_CHARS. Dropping the oldest entry once the size
    // passes COMMAND_HISTORY keeps the history at most that long.
    st.history.push_back(line.substr(0, size_t(CONSOLE_INPUT_CHARS)));
    if (st.history.size() > size_t(COMMAND_HISTORY)) st.history.erase(st.history.begin());
    // Clearing browse and edited makes the next up-arrow start again from the newest entry.
    st.browse = 0;
    st.edited.clear();
    st.input.clear();
    st.cursor = 0;
}

void type(ConsoleState& st, char c) {
    // Only printable ASCII (32..126) is accepted. In overwrite mode a character inside the text
    // replaces the one under the cursor without growing the line; inserting, or typing at the end,
    // grows it and is refused at CONSOLE_INPUT_CHARS.
    if (uint8_t(c) < 32 || uint8_t(c) > 126) return;
    size_t at = size_t(st.cursor);
    if (!st.insert && at < st.input.size()) {
        st.input[at] = c;
    } else {
        if (st.input.size() >= size_t(CONSOLE_INPUT_CHARS)) return;
        st.input.insert(at, 1, c);
    }
    st.cursor++;
}

}  // namespace

void console_key(ConsoleState& st, const ConsoleHost& host, ConsoleKey key, char c, double now) {
    // Clamping first lets every case below index the input with the cursor even if the two were
    // set apart elsewhere.
    st.cursor = std::clamp(st.cursor, 0, int(st.input.size()));
    switch (key) {
        case CKEY_ENTER: submit(st, host, now); break;
        case CKEY_UP: browse(st, +1); break;
        case CKEY_DOWN: browse(st, -1); break;
        // scroll counts lines back from the newest output line, and layout_console_page reads it
        // the same way.
        case CKEY_PAGE_UP: st.scroll = std::min(st.scroll + 1, CONSOLE_SCROLL_MAX); break;
        case CKEY_PAGE_DOWN: st.scroll = std::max(st.scroll - 1, 0); break;
        case CKEY_LEFT: st.cursor = std::max(st.cursor - 1, 0); break;
        case CKEY_RIGHT: st.cursor = std::min(st.cursor + 1, int(st.input.size())); break;
        case CKEY_BACKSPACE:
            // The cursor is decremented before the erase, so the character to its left is removed.
            if (st.cursor > 0) st.input.erase(size_t(--st.cursor), 1);
            break;
        case CKEY_DELETE:
            if (st.cursor < int(st.input.size())) st.input.erase(size_t(st.cursor), 1);
            break;
        case CKEY_INSERT: st.insert = !st.insert; break;
        // Escape only closes the page; the input, cursor and history are kept.
        case CKEY_ESC: st.open = false; break;
        case CKEY_CHAR: type(st, c); break;
        case CKEY_NONE: break;
    }
}

// ---------------------------------------------------------------------------
// Draw lists.

void DrawList::rect(float x0, float y0, float x1, float y1, Rgba c) {
    DrawQuad q;
    // Corners go (x0,y0), (x1,y0), (x1,y1), (x0,y1), and picture uses the same order for its
    // texture coordinates.
    q.x = {x0, x1, x1, x0};
    q.y = {y0, y0, y1, y1};
    q.colour = {c, c, c, c};
    quad(q);
}

void DrawList::picture(const std::string& texture, float x0, float y0, float x1, float y1, Rgba c, float u0, float v0,
                       float u1, float v1) {
    DrawQuad q;
    q.x = {x0, x1, x1, x0};
    q.y = {y0, y0, y1, y1};
    q.colour = {c, c, c, c};
    q.texture = texture;
    // u and v follow the corner order of x and y, so (u0,v0) lands on (x0,y0) and (u1,v1) on
    // (x1,y1).
    q.u = {u0, u1, u1, u0};
    q.v = {v0, v0, v1, v1};
    quad(q);
}

void DrawList::quad(const DrawQuad& q) {
    DrawItem item;
    item.kind = DrawItem::QUAD;
    item.quad = q;
    // Items are kept in call order; texts and has_text scan this same list.
    items.push_back(std::move(item));
}

void DrawList::text(const std::string& t, float x, float y, float size, Rgba c, bool shadow) {
    DrawItem item;
    item.kind = DrawItem::TEXT;
    item.text = {t, x, y, size, c, shadow};
    items.push_back(std::move(item));
}

std::vector<std::string> DrawList::texts() const {
    std::vector<std::string> out;
    // Quads are skipped; the strings come out in the order they were added.
    for (const DrawItem& i : items)
        if (i.kind == DrawItem::TEXT) out.push_back(i.text.text);
    return out;
}

bool DrawList::has_text(const std::string& t) const {
    for (const DrawItem& i : items)
        if (i.kind == DrawItem::TEXT && i.text.text == t) return true;
    return false;
}

// Callers multiply the result by the font size, treating it as the width at size 1.
float layout_text_width(const std::string& text) { return text_width(text.c_str()); }

// ---------------------------------------------------------------------------
// The page: a translucent sheet over the upper part of the screen.

DrawList layout_console_page(const ConsoleState& st, int width, int height, double now) {
    DrawList d;
    // The line height is 1/60 of the screen height. For example, a height of 600 gives 10-pixel
    // lines and a sheet of (CONSOLE_PAGE_LINES + 3) × 10 pixels.
    const float line = float(height) / 60;
    const float sheet = line * (CONSOLE_PAGE_LINES + 3);
    d.rect(0, 0, float(width), sheet, {0, 0, 0, 0.6f});
    int count = console_history_count();
    // Scrolling moves the newest shown line back from the last one. For example, count 100 and
    // scroll 2 give newest 97.
    int newest = count - 1 - std::clamp(st.scroll, 0, CONSOLE_SCROLL_MAX);
    float y = line * 0.5f;
    // The caret row marks a scrolled-back page; y advances past that row either way, so the output
    // lines do not shift.
    if (st.scroll > 0) d.text("^    ^    ^    ^    ^", line, y, line, {1, 1, 0, 1});
    y += line;
    int first = std::max(newest - CONSOLE_PAGE_LINES + 1, 0);
    for (int i = first; i <= newest; i++, y += line) {
        // Trailing CR and LF are stripped so line breaks do not reach the text items.
        std::string text = console_history_line(i);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        d.text(text, line, y, line, {0.85f, 0.85f, 0.85f, 1});
    }
    // The input line sits one and a half lines above the sheet's bottom edge.
    float input_y = sheet - line * 1.5f;
    d.text("> " + st.input, line, input_y, line, {1, 1, 1, 1});
    // The cursor blinks twice a second; an underline in insert mode, a
    // block when typing overwrites.
    if (int(now * 4) % 2 == 0) {
        // x is measured from the drawn "> " prefix up to the cursor. The width is scaled by the
        // line height because that is the text size.
        float x = line + layout_text_width("> " + st.input.substr(0, size_t(std::max(st.cursor, 0)))) * line;
        float w = line * 0.5f;
        // The underline starts 0.85 of a line down; the block spans the whole line.
        float top = st.insert ? input_y + line * 0.85f : input_y;
        d.rect(x, top, x + w, input_y + line, {1, 1, 1, 0.8f});
    }
    return d;
}
