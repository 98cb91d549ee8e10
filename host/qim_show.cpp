#include "host/qim_show.h"

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "host/input_files.h"
#include "host/pictures.h"
#include "lib/formats/qim_file.h"

// Last: Xlib (through SDL_syswm.h) names things Status and None with macros, which would break the
// headers above; here those names are Xlib's.
#include "hostio/sdl_display.h"

namespace qim::host {

namespace {

struct Loaded {
  Indexed picture;
  std::string error;
};

Loaded load(const std::string& name) {
  Loaded l;
  std::vector<uint8_t> bytes;
  l.error = read_input(name, bytes).message();
  if (l.error.empty()) {
    formats::Result<Indexed> decoded = formats::decode_qim(bytes);
    if (decoded.ok()) {
      l.picture = std::move(decoded.value());
    } else {
      l.error = decoded.status().message();
    }
  }
  return l;
}

// The largest whole factor at which 640x480 fits the usable part of the display, at least 1.
int initial_scale() {
  SDL_Rect usable{};
  if (SDL_GetDisplayUsableBounds(0, &usable) != 0) return 1;
  // Leave room for the window frame.
  return std::max(1, std::min((usable.w - 16) / kWidth, (usable.h - 48) / kHeight));
}

// Fullscreen on and off: the window manager's fullscreen where one runs, else the window itself made
// to cover the display without borders (a bare X server).
class Fullscreen {
 public:
  explicit Fullscreen(SDL_Window* window) : window_(window) {}
  void toggle() {
    if (!on_) {
      SDL_GetWindowPosition(window_, &windowed_.x, &windowed_.y);
      SDL_GetWindowSize(window_, &windowed_.w, &windowed_.h);
      borderless_ = !hostio::has_window_manager(window_);
      if (borderless_) {
        SDL_Rect display{};
        SDL_GetDisplayBounds(SDL_GetWindowDisplayIndex(window_), &display);
        SDL_SetWindowBordered(window_, SDL_FALSE);
        SDL_SetWindowPosition(window_, display.x, display.y);
        SDL_SetWindowSize(window_, display.w, display.h);
        SDL_RaiseWindow(window_);
      } else {
        SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP);
      }
    } else {
      if (borderless_) {
        SDL_SetWindowBordered(window_, SDL_TRUE);
      } else {
        SDL_SetWindowFullscreen(window_, 0);
      }
      SDL_SetWindowSize(window_, windowed_.w, windowed_.h);
      SDL_SetWindowPosition(window_, windowed_.x, windowed_.y);
    }
    on_ = !on_;
  }

 private:
  SDL_Window* window_;
  bool on_{false};
  bool borderless_{false};
  SDL_Rect windowed_{};
};

}  // namespace

int show(const std::vector<std::string>& files, Scaling scaling) {
  // Said first and alone: without a window nothing else matters.
  if (const std::string why = hostio::choose_display(); !why.empty()) {
    std::cerr << "qim: " << why << "\n";
    return kNoWindow;
  }
  // Pictures that cannot be shown are reported and left out before the window opens.
  std::vector<std::string> names;
  int status = 0;
  for (const std::string& f : files) {
    const Loaded l = load(f);
    if (l.error.empty()) {
      names.push_back(f);
    } else {
      std::cerr << "qim: " << f << ": " << l.error << "\n";
      status = 1;
    }
  }
  if (names.empty()) return 1;

  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    const char* display = std::getenv("DISPLAY");
    std::cerr << "qim: cannot open a window"
              << (display != nullptr ? std::string(" on display ") + display : "") << ": " << SDL_GetError()
              << "\n";
    SDL_Quit();
    return kNoWindow;
  }
  // The smooth fit filters the picture; the whole factors never need to.
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, scaling == Scaling::Fit ? "linear" : "nearest");
  const int scale = initial_scale();
  SDL_Window* window = SDL_CreateWindow("qim", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kWidth * scale,
                                        kHeight * scale, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, -1, 0) : nullptr;
  SDL_Texture* texture = renderer ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB24,
                                                      SDL_TEXTUREACCESS_STREAMING, kWidth, kHeight)
                                  : nullptr;
  if (texture == nullptr) {
    std::cerr << "qim: cannot open a window: " << SDL_GetError() << "\n";
    if (renderer) SDL_DestroyRenderer(renderer);
    if (window) SDL_DestroyWindow(window);
    SDL_Quit();
    return kNoWindow;
  }
  // By default whole factors only, centred on black, in a window and fullscreen: every VGA pixel stays a
  // square of equal screen pixels (uneven factors draw moire bands in dithered skies). The fit fills
  // the largest 4:3 picture instead.
  SDL_RenderSetLogicalSize(renderer, kWidth, kHeight);
  SDL_RenderSetIntegerScale(renderer, scaling == Scaling::Whole ? SDL_TRUE : SDL_FALSE);
  Fullscreen fullscreen(window);

  std::size_t current = 0;
  auto present = [&](std::size_t index) {
    const Loaded l = load(names[index]);
    if (!l.error.empty()) {  // changed on disk since
      std::cerr << "qim: " << names[index] << ": " << l.error << "\n";
      status = 1;
      Indexed black;
      SDL_UpdateTexture(texture, nullptr, to_rgb(black).data(), kWidth * 3);
    } else {
      SDL_UpdateTexture(texture, nullptr, to_rgb(l.picture).data(), kWidth * 3);
    }
    std::string title = std::filesystem::path(names[index]).filename().string() + " - qim";
    if (names.size() > 1)
      title += " (" + std::to_string(index + 1) + "/" + std::to_string(names.size()) + ")";
    SDL_SetWindowTitle(window, title.c_str());
  };
  auto draw = [&] {
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    SDL_RenderCopy(renderer, texture, nullptr, nullptr);
    SDL_RenderPresent(renderer);
  };
  present(current);
  draw();
  bool running = true;
  while (running) {
    SDL_Event e;
    if (SDL_WaitEvent(&e) == 0) break;
    switch (e.type) {
      case SDL_QUIT:
        running = false;
        break;
      case SDL_KEYDOWN: {
        const bool alt = (e.key.keysym.mod & KMOD_ALT) != 0;
        switch (e.key.keysym.sym) {
          case SDLK_F11:
            if (e.key.repeat == 0) fullscreen.toggle();
            break;
          case SDLK_RETURN:
          case SDLK_KP_ENTER:
            if (alt && e.key.repeat == 0) fullscreen.toggle();
            break;
          case SDLK_HOME:
            if (current != 0) present(current = 0);
            break;
          case SDLK_END:
            if (current + 1 != names.size()) present(current = names.size() - 1);
            break;
          case SDLK_ESCAPE:
          case SDLK_q:
            running = false;
            break;
          case SDLK_RIGHT:
          case SDLK_SPACE:
          case SDLK_PAGEDOWN:
            if (current + 1 < names.size()) present(++current);
            break;
          case SDLK_LEFT:
          case SDLK_BACKSPACE:
          case SDLK_PAGEUP:
            if (current > 0) present(--current);
            break;
          default:
            break;
        }
        draw();
        break;
      }
      case SDL_WINDOWEVENT:
        draw();
        break;
      default:
        break;
    }
  }
  SDL_DestroyTexture(texture);
  SDL_DestroyRenderer(renderer);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return status;
}

}  // namespace qim::host
