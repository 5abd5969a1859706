// A class for the declarations that must or must not compile; nothing here is linked or run.
#pragma once

#include "frame/entry.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tavu::frame::compile_check {

struct Point {
    double x;
    double scaled(double factor) const noexcept { return x * factor; }
    None move_by(double dx) {
        x += dx;
        return {};
    }
};

extern ClassDecl point_class;

}  // namespace tavu::frame::compile_check
