// The GIF recorder's encoding of images: each image's LZW code is made on a few threads of the recorder's
// own while the run goes on (images are independent), and written in order as it is ready.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/formats/lzw.h"

namespace qim::front {

// Threads that encode, each with an encoder of its own, whose tables are made once.
class EncoderThreads {
 public:
  explicit EncoderThreads(size_t count);
  ~EncoderThreads();  // does the jobs given, then ends the threads
  EncoderThreads(const EncoderThreads&) = delete;
  EncoderThreads& operator=(const EncoderThreads&) = delete;

  // False when no thread could be had: jobs are then done at once by the caller.
  bool running() const { return !threads_.empty(); }
  void run(std::function<void(formats::LzwEncoder&)> job);

  // Index buffers done with, kept for the next images: a new one for every image would be new pages
  // for the system to give each time.
  std::vector<uint8_t> take_buffer();
  void give_back(std::vector<uint8_t> buffer);
  size_t spare_bytes();

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void(formats::LzwEncoder&)>> jobs_;
  bool ending_{false};
  std::vector<std::vector<uint8_t>> spare_;
  std::vector<std::thread> threads_;
};

// One image's code, ready or on its way.
class ImageCode {
 public:
  // Images smaller than this are encoded at once: handing them over would cost more than their code.
  static constexpr size_t kThreadPixels = 16384;

  // The code of `indices` (palette indices of a palette of `colours` entries): on `threads`, or at once
  // with `lzw` for a small image or where no thread could be had.
  static std::shared_ptr<ImageCode> encode(size_t colours, std::vector<uint8_t> indices,
                                           formats::LzwEncoder& lzw, EncoderThreads& threads);

  ImageCode() = default;
  ImageCode(const ImageCode&) = delete;
  ImageCode& operator=(const ImageCode&) = delete;
  ~ImageCode();  // waits for an encoding on its way: it writes here

  bool done() const;
  // Waits for the code; empty with a message when it could not be made.
  const std::vector<uint8_t>& wait();
  const std::string& failure() const { return failure_; }
  // The bytes held: the indices while the code is made, the code after.
  size_t bytes() const;

 private:
  void make(formats::LzwEncoder& lzw, int code_size, std::vector<uint8_t>& indices, EncoderThreads& threads);

  std::promise<void> promise_;
  std::shared_future<void> ready_{promise_.get_future().share()};
  std::vector<uint8_t> blocks_;
  std::string failure_;
  size_t input_bytes_{0};
};

}  // namespace qim::front
