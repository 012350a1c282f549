// The interface's GL half: draws the pure layout's draw lists (quads,
// pictures by "@" name, text through the renderer's fonts) over the frame
// in window pixels. Everything about what is drawn lives in ui/layout.
#pragma once

#include "ui/layout/ui_layout.h"

// Draws a draw list over the current viewport of width x height pixels
// (origin top left), blending, with depth test and face culling off; the
// GL state it changes is restored (the texture binding is the renderer's
// cached one). A picture that cannot be read is not asked for again in this
// run.
void draw_ui(const DrawList& d, int width, int height);
