// Text drawn with the main font (stubs until the drawing lands).
#include "render/render_local.h"

void load_fonts() {}
void free_fonts() {}
void draw_text(float, float, float, float, const char*, TextMode) {}
void draw_text_colour(float, float, float, float, const char*) {}
void draw_text_white(const char*) {}
void draw_text_shadowed(float, float, float, float, const char*) {}
void draw_text_shadowed(const char*) {}
void draw_text_centred(float, float, float, float, float, float, const char*) {}
void draw_text_centred_shadowed(float, float, float, float, float, float, const char*) {}
void draw_text_right(float, float, float, float, float, const char*) {}
unsigned make_number_plate(const char*, const PlateColours&) { return 0; }
