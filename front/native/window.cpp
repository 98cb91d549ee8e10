#include "front/native/window.h"

#include <SDL2/SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "front/native/sdl_keys.h"
#include "pc/hw/font.h"
// Last: it brings Xlib, which names its int results Status with a macro; here Status is hostio's.
#include "hostio/sdl_display.h"

#undef Status

namespace qim::front {

namespace {

// How long a notice stays in the window.
constexpr Uint64 kNoticeMs = 2000;

// Runs `fn` with the process's stderr on /dev/null: sound libraries report every device they try on
// stderr, which is a wall of text on a machine without sound; the one line that matters is ours.
template <typename Fn>
auto quietly(Fn fn) {
  const int saved = ::dup(2);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (saved >= 0 && null >= 0) ::dup2(null, 2);
  auto result = fn();
  if (saved >= 0) {
    ::dup2(saved, 2);
    ::close(saved);
  }
  if (null >= 0) ::close(null);
  return result;
}

}  // namespace

struct Window::Impl {
  SDL_Window* window{nullptr};
  Frame shown;                 // the last frame, for showing again
  std::vector<uint32_t> row;   // one scaled row, in the frame's pixel format
  std::vector<int> column_of;  // the frame's column for each column of the picture on the window
  int scale{1};
  Scaling scaling{Scaling::Whole};
  SDL_Surface* smooth_source{nullptr};  // the frame in the window's format, for the smooth fit
  std::string notice;                   // shown over the picture until notice_until (SDL ticks, ms)
  Uint64 notice_until{0};
  bool fullscreen{false};
  bool borderless_fullscreen{false};  // the fallback where no window manager does fullscreen
  SDL_Rect windowed{};
  SDL_AudioDeviceID audio{0};
  std::atomic<double> frequency_hz{0};
  double phase{0};
  int sample_rate{44100};
  std::set<SDL_Scancode> swallowed;  // host keys held down: their release is the window's too

  static void audio_callback(void* user, Uint8* stream, int len) {
    auto* self = static_cast<Impl*>(user);
    auto* out = reinterpret_cast<int16_t*>(stream);
    const int n = len / 2;
    const double f = self->frequency_hz.load();
    for (int i = 0; i < n; ++i) {
      if (f <= 0) {
        out[i] = 0;
        continue;
      }
      self->phase = std::fmod(self->phase + f / self->sample_rate, 1.0);
      out[i] = static_cast<int16_t>(self->phase < 0.5 ? 3000 : -3000);
    }
  }

  // Draws the last frame onto the window's surface, centred on black, and the notice over it, then
  // hands the surface to the display. By default every pixel of the frame becomes a square of k x k
  // screen pixels, k the largest whole factor that fits (only a window smaller than the frame is
  // shrunk to fit); uneven factors draw moire bands in dithered pictures. --scaling=fit fills the largest
  // 4:3 picture that fits instead, smoothly. Drawing on the surface ourselves is the cheapest way where
  // there is no graphics hardware (a virtual display): a renderer would scale through a software GL,
  // several times the cost.
  void show() {
    SDL_Surface* surface = SDL_GetWindowSurface(window);
    if (surface == nullptr || shown.rgba.empty()) return;
    const int sw = surface->w;
    const int sh = surface->h;
    const int k = std::min(sw / shown.width, sh / shown.height);
    const bool whole = scaling == Scaling::Whole && k >= 1;
    int pw = shown.width * k;
    int ph = shown.height * k;
    if (!whole) {
      // The screen is 4:3 whatever the mode: text mode's 640x400 is stretched, as a monitor does.
      pw = sw;
      ph = sw * 3 / 4;
      if (ph > sh) {
        ph = sh;
        pw = sh * 4 / 3;
      }
    }
    const int x0 = (sw - pw) / 2;
    const int y0 = (sh - ph) / 2;
    if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
    SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    const SDL_Rect picture{x0, y0, pw, ph};
    if (whole || !draw_smooth(surface, picture)) draw_nearest(surface, picture);
    draw_notice(surface);
    SDL_UpdateWindowSurface(window);
  }

  // The frame by nearest neighbour into `to`: at a whole factor each pixel is a square block.
  void draw_nearest(SDL_Surface* surface, const SDL_Rect& to) {
    if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
    column_of.resize(static_cast<size_t>(to.w));
    for (int x = 0; x < to.w; ++x)
      column_of[x] = static_cast<int>(static_cast<int64_t>(x) * shown.width / to.w);
    row.resize(static_cast<size_t>(to.w));
    auto* base = static_cast<uint8_t*>(surface->pixels);
    const int bpp = surface->format->BytesPerPixel;
    int last_source = -1;
    uint8_t* last_dest = nullptr;
    for (int y = 0; y < to.h; ++y) {
      const int source = static_cast<int>(static_cast<int64_t>(y) * shown.height / to.h);
      uint8_t* dest = base + static_cast<size_t>(to.y + y) * surface->pitch + static_cast<size_t>(to.x) * bpp;
      if (source == last_source) {
        std::memcpy(dest, last_dest, static_cast<size_t>(to.w) * bpp);
        continue;
      }
      const uint32_t* src = shown.rgba.data() + static_cast<size_t>(source) * shown.width;
      for (int x = 0; x < to.w; ++x) row[x] = src[column_of[x]];
      // Frames are bytes R, G, B, A in memory order.
      SDL_ConvertPixels(to.w, 1, SDL_PIXELFORMAT_ABGR8888, row.data(), to.w * 4, surface->format->format,
                        dest, surface->pitch);
      last_source = source;
      last_dest = dest;
    }
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
  }

  // The frame smoothly (bilinear) into `to`; false where the surface's format does not allow it.
  bool draw_smooth(SDL_Surface* surface, const SDL_Rect& to) {
    if (surface->format->BytesPerPixel != 4) return false;
    if (smooth_source == nullptr || smooth_source->w != shown.width || smooth_source->h != shown.height ||
        smooth_source->format->format != surface->format->format) {
      SDL_FreeSurface(smooth_source);
      smooth_source =
          SDL_CreateRGBSurfaceWithFormat(0, shown.width, shown.height, 32, surface->format->format);
      if (smooth_source == nullptr) return false;
    }
    SDL_ConvertPixels(shown.width, shown.height, SDL_PIXELFORMAT_ABGR8888, shown.rgba.data(), shown.width * 4,
                      smooth_source->format->format, smooth_source->pixels, smooth_source->pitch);
    SDL_Rect dest = to;
    return SDL_SoftStretchLinear(smooth_source, nullptr, surface, &dest) == 0;
  }

  // The notice, white on dark grey in the lower left corner of the window, in the PC's own 8x16 font
  // (doubled on a large window). It is drawn on the window only: the frames that captures take never
  // hold it.
  void draw_notice(SDL_Surface* surface) {
    if (notice.empty()) return;
    const pc::FontLoad& font = pc::Font::shared();
    if (!font.font) return;
    const int zoom = surface->h >= 960 ? 2 : 1;
    const int pad = 4 * zoom;
    const int w = static_cast<int>(notice.size()) * pc::Font::kWidth * zoom + 2 * pad;
    const int h = pc::Font::kHeight * zoom + 2 * pad;
    const int x0 = 8 * zoom;
    const int y0 = surface->h - h - 8 * zoom;
    const SDL_Rect box{x0, y0, w, h};
    SDL_FillRect(surface, &box, SDL_MapRGB(surface->format, 48, 48, 48));
    const Uint32 ink = SDL_MapRGB(surface->format, 255, 255, 255);
    for (size_t i = 0; i < notice.size(); ++i) {
      const pc::Font::Glyph& glyph = font.font->glyph(static_cast<uint8_t>(notice[i]));
      for (int gy = 0; gy < pc::Font::kHeight; ++gy) {
        for (int gx = 0; gx < pc::Font::kWidth; ++gx) {
          if ((glyph[gy] & (0x80 >> gx)) == 0) continue;
          const SDL_Rect dot{x0 + pad + (static_cast<int>(i) * pc::Font::kWidth + gx) * zoom,
                             y0 + pad + gy * zoom, zoom, zoom};
          SDL_FillRect(surface, &dot, ink);
        }
      }
    }
  }

  ~Impl() {
    SDL_FreeSurface(smooth_source);
    if (audio != 0) SDL_CloseAudioDevice(audio);
    if (window != nullptr) SDL_DestroyWindow(window);
    SDL_Quit();
  }
};

std::unique_ptr<Window> Window::open(const Settings& s, hostio::Status& error, std::string& notice) {
  using hostio::Status;
  using hostio::StatusCode;
  // Signals are the session's: SIGINT and SIGTERM end the run with their own status.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (const std::string why = hostio::choose_display(); !why.empty()) {
    error = Status::error(StatusCode::Io, why);
    return nullptr;
  }
  const char* display = std::getenv("DISPLAY");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    error =
        Status::error(StatusCode::Io, std::string("cannot open a window") +
                                          (display != nullptr ? std::string(" on display ") + display : "") +
                                          ": " + SDL_GetError());
    SDL_Quit();
    return nullptr;
  }
  // On X11 the window's surface goes to the display as it is (shared memory), not through a GL texture
  // that a machine without graphics hardware draws in software at several times the cost.
  if (const char* driver = SDL_GetCurrentVideoDriver();
      driver != nullptr && std::strcmp(driver, "x11") == 0) {
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  }
  std::unique_ptr<Window> w(new Window());
  w->impl_ = std::make_unique<Impl>();
  Impl& im = *w->impl_;
  im.scale = s.scale;
  im.scaling = s.scaling;
  if (im.scale == 0) {
    SDL_Rect usable{0, 0, 640, 480};
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0) SDL_GetDisplayBounds(0, &usable);
    im.scale = std::clamp(std::min(usable.w / 640, usable.h / 480), 1, 8);
  }
  im.window = SDL_CreateWindow(s.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                               640 * im.scale, 480 * im.scale, SDL_WINDOW_RESIZABLE);
  if (im.window == nullptr) {
    error = Status::error(StatusCode::Io, std::string("cannot open a window: ") + SDL_GetError());
    return nullptr;
  }
  if (SDL_GetWindowSurface(im.window) == nullptr) {
    error = Status::error(StatusCode::Io, std::string("cannot draw in the window: ") + SDL_GetError());
    return nullptr;
  }
  if (s.fullscreen) w->toggle_fullscreen();
  if (!s.sound) return w;
  const bool opened = quietly([&im] {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    SDL_AudioSpec want{};
    want.freq = im.sample_rate;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = 512;
    want.callback = &Impl::audio_callback;
    want.userdata = &im;
    SDL_AudioSpec have{};
    im.audio = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (im.audio == 0) return false;
    im.sample_rate = have.freq;
    SDL_PauseAudioDevice(im.audio, 0);
    return true;
  });
  if (!opened) {
    std::string why = SDL_GetError();
    if (why.empty()) why = "no device";
    notice = "no sound device (" + why + "): audio is off, the run goes on";
  }
  return w;
}

Window::~Window() = default;

int Window::scale() const {
  return impl_->scale;
}
bool Window::fullscreen() const {
  return impl_->fullscreen;
}

void Window::toggle_fullscreen() {
  Impl& im = *impl_;
  if (!im.fullscreen) {
    SDL_GetWindowPosition(im.window, &im.windowed.x, &im.windowed.y);
    SDL_GetWindowSize(im.window, &im.windowed.w, &im.windowed.h);
    // Fullscreen is the window manager's business; without one (a bare X server) the window covers
    // the display itself, without borders.
    SDL_Rect display{};
    SDL_GetDisplayBounds(SDL_GetWindowDisplayIndex(im.window), &display);
    im.borderless_fullscreen = !hostio::has_window_manager(im.window);
    if (!im.borderless_fullscreen) SDL_SetWindowFullscreen(im.window, SDL_WINDOW_FULLSCREEN_DESKTOP);
    if (im.borderless_fullscreen) {
      SDL_SetWindowBordered(im.window, SDL_FALSE);
      SDL_SetWindowPosition(im.window, display.x, display.y);
      SDL_SetWindowSize(im.window, display.w, display.h);
      SDL_RaiseWindow(im.window);
    }
    im.fullscreen = true;
  } else {
    if (im.borderless_fullscreen) {
      SDL_SetWindowBordered(im.window, SDL_TRUE);
    } else {
      SDL_SetWindowFullscreen(im.window, 0);
    }
    SDL_SetWindowSize(im.window, im.windowed.w, im.windowed.h);
    SDL_SetWindowPosition(im.window, im.windowed.x, im.windowed.y);
    im.fullscreen = false;
    im.borderless_fullscreen = false;
  }
  im.show();
}

void Window::present(const Frame& frame) {
  Impl& im = *impl_;
  im.shown.width = frame.width;
  im.shown.height = frame.height;
  im.shown.rgba.assign(frame.rgba.begin(), frame.rgba.end());
  im.show();
}

bool Window::pump(const std::function<void(pc::Key, bool pressed)>& on_key,
                  const std::function<void(HostKey)>& on_host_key) {
  Impl& im = *impl_;
  if (!im.notice.empty() && SDL_GetTicks64() >= im.notice_until) {
    im.notice.clear();
    im.show();
  }
  SDL_Event e;
  bool open = true;
  while (SDL_PollEvent(&e)) {
    switch (e.type) {
      case SDL_QUIT:
        open = false;
        break;
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
          im.show();
        break;
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        const SDL_Scancode sc = e.key.keysym.scancode;
        if (e.type == SDL_KEYUP && im.swallowed.erase(sc) > 0) break;
        if (e.type == SDL_KEYDOWN) {
          const Uint16 mod = e.key.keysym.mod;
          const bool alt = (mod & KMOD_ALT) != 0;
          const bool ctrl = (mod & KMOD_CTRL) != 0;
          const bool shift = (mod & KMOD_SHIFT) != 0;
          bool host = false;
          if (alt && !ctrl && !shift && sc == SDL_SCANCODE_RETURN) {
            if (e.key.repeat == 0) toggle_fullscreen();
            host = true;
          } else if (alt && ctrl && !shift && (sc == SDL_SCANCODE_P || sc == SDL_SCANCODE_W)) {
            if (e.key.repeat == 0)
              on_host_key(sc == SDL_SCANCODE_P ? HostKey::Screenshot : HostKey::SoundRecording);
            host = true;
          }
          if (host) {
            im.swallowed.insert(sc);
            break;
          }
        }
        if (auto key = pc_key_for(sc)) on_key(*key, e.type == SDL_KEYDOWN);
        break;
      }
      default:
        break;
    }
  }
  return open;
}

void Window::notify(const std::string& line) {
  Impl& im = *impl_;
  im.notice = line;
  im.notice_until = SDL_GetTicks64() + kNoticeMs;
  im.show();
}

void Window::set_tone(double frequency_hz) {
  impl_->frequency_hz.store(frequency_hz);
}

}  // namespace qim::front
