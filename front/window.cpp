/*
 * Shows frames in an SDL window, turns key events into PC keys and sounds a square wave for the
 * speaker. Frames go through one streaming texture to the renderer, which fits them into a 640x480
 * logical screen. The tone takes another path: the caller stores a frequency, and SDL's audio
 * thread reads it while filling its buffers.
 */
#include "front/window.h"

#include <SDL2/SDL.h>

#include <cmath>

#include "front/sdl_keys.h"

namespace qim::front {

struct Window::Impl {
  SDL_Window* window{nullptr};
  SDL_Renderer* renderer{nullptr};
  SDL_Texture* texture{nullptr};
  int texture_w{0};
  int texture_h{0};
  SDL_AudioDeviceID audio{0};
  // Written by set_tone on the caller's thread and read on the audio thread, hence atomic.
  std::atomic<double> frequency_hz{0};
  // Position within the wave's period, from 0 up to 1. It carries over between buffers, so a
  // steady tone has no jump where they meet.
  double phase{0};
  int sample_rate{44100};

  static void audio_callback(void* user, Uint8* stream, int len) {
    auto* self = static_cast<Impl*>(user);
    auto* out = reinterpret_cast<int16_t*>(stream);
    const int n = len / 2;
    // Read once per buffer: a new frequency is heard from the next buffer on.
    const double f = self->frequency_hz.load();
    for (int i = 0; i < n; ++i) {
      if (f <= 0) {
        out[i] = 0;
        continue;
      }
      // At 441 Hz and 44100 samples a second the phase grows by 0.01 a sample: about 50 samples
      // high, then 50 low.
      self->phase = std::fmod(self->phase + f / self->sample_rate, 1.0);
      out[i] = static_cast<int16_t>(self->phase < 0.5 ? 3000 : -3000);
    }
  }

  ~Impl() {
    // The audio device goes first, since its callback uses this object; then texture, renderer and
    // window, each before what it was made from.
    if (audio != 0) SDL_CloseAudioDevice(audio);
    if (texture != nullptr) SDL_DestroyTexture(texture);
    if (renderer != nullptr) SDL_DestroyRenderer(renderer);
    if (window != nullptr) SDL_DestroyWindow(window);
    SDL_Quit();
  }
};

std::unique_ptr<Window> Window::open(const std::string& title, int scale, bool fullscreen, std::string& error) {
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    error = std::string("cannot open a window: ") + SDL_GetError();
    return nullptr;
  }
  std::unique_ptr<Window> w(new Window());
  // From here on an early return destroys `w`, and ~Impl releases whatever was already created.
  w->impl_ = std::make_unique<Impl>();
  Impl& im = *w->impl_;
  const Uint32 flags = SDL_WINDOW_RESIZABLE | (fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
  im.window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 640 * scale,
                               480 * scale, flags);
  if (im.window == nullptr) {
    error = std::string("cannot open a window: ") + SDL_GetError();
    return nullptr;
  }
  im.renderer = SDL_CreateRenderer(im.window, -1, SDL_RENDERER_PRESENTVSYNC);
  if (im.renderer == nullptr) im.renderer = SDL_CreateRenderer(im.window, -1, SDL_RENDERER_SOFTWARE);
  if (im.renderer == nullptr) {
    error = std::string("cannot draw in the window: ") + SDL_GetError();
    return nullptr;
  }
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
  SDL_RenderSetLogicalSize(im.renderer, 640, 480);
  // Sound is optional: if this or opening the device fails, `audio` stays 0 and the window works
  // silently.
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
    SDL_AudioSpec want{};
    want.freq = im.sample_rate;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = 512;
    want.callback = &Impl::audio_callback;
    want.userdata = &im;
    SDL_AudioSpec have{};
    im.audio = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (im.audio != 0) {
      // The device opens paused, so the callback sees the final rate before its first run.
      im.sample_rate = have.freq;
      SDL_PauseAudioDevice(im.audio, 0);
    }
  }
  return w;
}

Window::~Window() = default;

void Window::present(const Frame& frame) {
  Impl& im = *impl_;
  if (im.texture == nullptr || im.texture_w != frame.width || im.texture_h != frame.height) {
    if (im.texture != nullptr) SDL_DestroyTexture(im.texture);
    // Frames are bytes R, G, B, A in memory order.
    im.texture = SDL_CreateTexture(im.renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STREAMING,
                                   frame.width, frame.height);
    im.texture_w = frame.width;
    im.texture_h = frame.height;
    // Text mode is 640x400: keep the 4:3 screen, as a monitor stretches it.
    SDL_RenderSetLogicalSize(im.renderer, 640, 480);
  }
  SDL_UpdateTexture(im.texture, nullptr, frame.rgba.data(), frame.width * 4);
  SDL_RenderClear(im.renderer);
  SDL_RenderCopy(im.renderer, im.texture, nullptr, nullptr);
  SDL_RenderPresent(im.renderer);
}

bool Window::pump(const std::function<void(pc::Key, bool pressed)>& on_key) {
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    switch (e.type) {
      case SDL_QUIT: return false;
      case SDL_KEYDOWN:
      case SDL_KEYUP:
        // Keys without a PC counterpart are dropped. The host's auto-repeat arrives as further
        // presses without a release between them.
        if (auto key = pc_key_for(e.key.keysym.scancode)) on_key(*key, e.type == SDL_KEYDOWN);
        break;
      default: break;
    }
  }
  return true;
}

void Window::set_tone(double frequency_hz) { impl_->frequency_hz.store(frequency_hz); }

}  // namespace qim::front
