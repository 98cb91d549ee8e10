#include "host/qim_show.h"

#include <SDL.h>

#include <algorithm>
#include <filesystem>
#include <iostream>

#include "host/qim_core.h"
#include "host/qim_files.h"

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
  if (l.error.empty()) l.error = decode_qim(bytes, l.picture);
  return l;
}

// The largest whole factor at which 640x480 fits the usable part of the display, at least 1.
int initial_scale() {
  SDL_Rect usable{};
  if (SDL_GetDisplayUsableBounds(0, &usable) != 0) return 1;
  // Leave room for the window frame.
  return std::max(1, std::min((usable.w - 16) / kWidth, (usable.h - 48) / kHeight));
}

}  // namespace

int show(const std::vector<std::string>& files) {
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
    std::cerr << "qim: cannot open a window: " << SDL_GetError() << "\n";
    return 1;
  }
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
    return 1;
  }
  // Whole-factor scaling only, centred on black: every VGA pixel stays a square of equal screen pixels.
  SDL_RenderSetLogicalSize(renderer, kWidth, kHeight);
  SDL_RenderSetIntegerScale(renderer, SDL_TRUE);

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
      case SDL_KEYDOWN:
        switch (e.key.keysym.sym) {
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
