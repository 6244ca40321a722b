// What the host's windows received, as lines that a test compares whole: the posts the
// simulator collected, in order, the line of one change message (0 in both parameters), and
// what an endpoint watch's message tells.
#ifndef SORBEL_TESTS_POSTS_H
#define SORBEL_TESTS_POSTS_H

#include <cstdint>
#include <string>
#include <vector>

#include "Sorbel.h"
#include "simulator.h"

namespace sorbel_test {

inline std::vector<std::string> Posted() {
    std::vector<std::string> posted;
    for (const sim::Post& post : sim::Posts())
        posted.push_back("window " + std::to_string(reinterpret_cast<std::uintptr_t>(post.window)) + " message " +
                         std::to_string(post.message) + " (" + std::to_string(post.wParam) + ", " +
                         std::to_string(post.lParam) + ")");
    return posted;
}

inline std::string Message(HWND window, UINT message) {
    return "window " + std::to_string(reinterpret_cast<std::uintptr_t>(window)) + " message " +
           std::to_string(message) + " (0, 0)";
}

// What an endpoint watch's message tells, by its wParam.
inline std::string WhatHappened(WPARAM what) {
    switch (what) {
    case SORBEL_ENDPOINTS_CHANGED: return "endpoints changed";
    case SORBEL_DEFAULT_CHANGED: return "default changed";
    case SORBEL_BOUND_ENDPOINT_LOST: return "bound endpoint lost";
    case SORBEL_NAMES_CHANGED: return "names changed";
    case SORBEL_CAPTURE_ENDPOINTS_CHANGED: return "capture endpoints changed";
    case SORBEL_CAPTURE_DEFAULT_CHANGED: return "capture default changed";
    case SORBEL_BOUND_CAPTURE_ENDPOINT_LOST: return "bound capture endpoint lost";
    case SORBEL_CAPTURE_NAMES_CHANGED: return "capture names changed";
    case SORBEL_COMMUNICATIONS_DEFAULT_CHANGED: return "communications default changed";
    case SORBEL_CAPTURE_COMMUNICATIONS_DEFAULT_CHANGED: return "capture communications default changed";
    }
    return "wParam " + std::to_string(what);
}

}  // namespace sorbel_test

#endif
