/*
 * Probes the driver with a throwaway surfaceless EGL display and GLES 2 context, reads
 * GL_RENDERER, and tears all of it down again. The name is then matched by substring against known
 * software rasterisers, and the environment check tells whether the user already set WebKit's
 * compositing mode.
 */
#include "platform/desktop/gl_renderer.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <array>
#include <cstdlib>

namespace desktop {

std::string glRenderer() {
  // Without Mesa's surfaceless platform there is no display to probe, so the renderer is reported
  // as unknown (empty).
  if (!epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless")) return {};
  EGLDisplay dpy = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (dpy == EGL_NO_DISPLAY || !eglInitialize(dpy, nullptr, nullptr)) return {};
  std::string renderer;
  if (eglBindAPI(EGL_OPENGL_ES_API)) {
    const EGLint attrs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    // A context with no config, allowed because it is never bound to a surface; the query needs no
    // surface.
    EGLContext ctx = eglCreateContext(dpy, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attrs);
    if (ctx != EGL_NO_CONTEXT) {
      if (eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, ctx)) {
        if (const auto* r = glGetString(GL_RENDERER)) renderer = reinterpret_cast<const char*>(r);
        // The context is unbound before it is destroyed.
        eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      }
      eglDestroyContext(dpy, ctx);
    }
  }
  // Terminated on every path after a successful initialise, whether or not a name was read.
  eglTerminate(dpy);
  return renderer;
}

bool isSoftwareRenderer(std::string_view renderer) {
  static constexpr std::array<std::string_view, 6> kSoftware = {
      "llvmpipe", "softpipe", "swrast", "Software Rasterizer", "SwiftShader", "Basic Render Driver"};
  for (std::string_view s : kSoftware) {
    if (renderer.find(s) != std::string_view::npos) return true;
  }
  return false;
}

bool compositingChosenByUser() {
  return std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE") || std::getenv("WEBKIT_FORCE_COMPOSITING_MODE");
}

}  // namespace desktop
