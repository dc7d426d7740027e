// Tovi: an integer software rasterizer drawing into a tiliq window's pixels.
#ifndef TOVI_TOVI_HPP
#define TOVI_TOVI_HPP

#include "Tovi/Draw.hpp"
#include "Tovi/Helpers.hpp"
#include "Tovi/Types.hpp"

#endif
