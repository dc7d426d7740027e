// The window accessors over plain memory, in a unit of their own: the drawing
// code calls them as it calls the real library, out of line, so their cost
// per call is what a program pays and the compiler cannot fold them away.
#include "window_stub.h"

extern "C" {
uint32_t tiliq_get_width(const tiliq_window *w) { return w ? w->width : 0; }
uint32_t tiliq_get_height(const tiliq_window *w) { return w ? w->height : 0; }
uint32_t tiliq_get_stride(const tiliq_window *w) { return w ? w->stride : 0; }
uint8_t *tiliq_get_pixels(const tiliq_window *w) { return w ? w->pixels : nullptr; }
}
