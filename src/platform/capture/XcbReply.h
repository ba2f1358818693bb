#pragma once

#include <cstdlib>
#include <memory>

// xcb hands out replies, errors and events allocated with malloc; this owns one of them.
struct XcbFree {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, XcbFree>;
