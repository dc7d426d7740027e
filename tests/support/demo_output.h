// What raster_demo writes to stdout, worked out from the one scene
// (demo_scene.h) drawn into a memory window, for the tests that run it.
#ifndef TESTS_SUPPORT_DEMO_OUTPUT_H
#define TESTS_SUPPORT_DEMO_OUTPUT_H

#include <string>

namespace demo {

// The first line, which comes before the window exists: all that a run
// without a compositor writes.
std::string colour_line();

// Everything before the first key line: the colour line, the surface line
// and the traces of the scene's trapezoid and triangle.
std::string stdout_before_keys();

} // namespace demo

#endif
