// Which OpenGL the page's web process would draw with. WebKitGTK composites
// the page through OpenGL; on a software rasteriser (no GPU, most VMs) that
// costs one to two cores for a page of live meters, while drawing without
// compositing costs a fraction of one.
//
// Threads: any (the query opens its own EGL display).
#pragma once

#include <string>
#include <string_view>

namespace desktop {

// GL_RENDERER of the default EGL device without a window system, as WebKit
// picks it when there is no render node of a GPU; empty when EGL or GLES
// cannot be brought up.
std::string glRenderer();

// The renderer draws on the CPU (Mesa's llvmpipe, softpipe and swrast,
// SwiftShader, Windows' basic render driver under WSL).
bool isSoftwareRenderer(std::string_view renderer);

// The user chose WebKit's compositing mode through its own environment
// variables; the program then leaves it alone.
bool compositingChosenByUser();

}  // namespace desktop
