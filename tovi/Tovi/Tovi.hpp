// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
// Tovi: an integer software rasterizer drawing into any pixels (Surface.hpp,
// which needs nothing else) or a tiliq window's (Draw.hpp, which needs tiliq.h).
#ifndef TOVI_TOVI_HPP
#define TOVI_TOVI_HPP

// Tovi is C++17 (inline variables among others): say so before an
// older standard fails somewhere deep inside.
#if !defined(__cplusplus) || __cplusplus < 201703L
#error "Tovi needs C++17 or later: compile with -std=c++17 (or newer)"
#endif

#include "Tovi/Draw.hpp"
#include "Tovi/Helpers.hpp"
#include "Tovi/Surface.hpp"
#include "Tovi/Types.hpp"

#endif
