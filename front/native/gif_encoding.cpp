/*
 * Encodes images with LZW on a pool of threads, or on the caller's thread when an image is small
 * or no worker runs. ImageCode::encode queues a job, a worker fills the ImageCode and fulfils its
 * promise, and wait() then hands out the blocks. Index buffers go back to the pool for reuse. One
 * mutex guards the queue, the spare buffers and the ending flag.
 */
#include "front/native/gif_encoding.h"

#include <chrono>
#include <exception>
#include <string>
#include <utility>

#include "lib/formats/gif.h"

namespace qim::front {

EncoderThreads::EncoderThreads(size_t count) {
  try {
    // An exception leaving the constructor would destroy joinable threads and end the process.
    for (size_t i = 0; i < count; ++i) threads_.emplace_back([this] { work(); });
  } catch (const std::system_error&) {
    // As many as could be had; none, and the caller encodes.
  }
}

EncoderThreads::~EncoderThreads() {
  {
    const std::lock_guard lock(mutex_);
    ending_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void EncoderThreads::run(std::function<void(formats::LzwEncoder&)> job) {
  {
    const std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

std::vector<uint8_t> EncoderThreads::take_buffer() {
  const std::lock_guard lock(mutex_);
  if (spare_.empty()) return {};
  // A reused buffer may still hold its old contents.
  std::vector<uint8_t> b = std::move(spare_.back());
  spare_.pop_back();
  return b;
}

void EncoderThreads::give_back(std::vector<uint8_t> buffer) {
  constexpr size_t kKept = 2;
  const std::lock_guard lock(mutex_);
  if (spare_.size() < kKept) spare_.push_back(std::move(buffer));
}

size_t EncoderThreads::spare_bytes() {
  const std::lock_guard lock(mutex_);
  size_t n = 0;
  for (const auto& b : spare_) n += b.capacity();
  return n;
}

void EncoderThreads::work() {
  // One encoder per worker, so jobs can run outside the lock.
  formats::LzwEncoder lzw;
  for (;;) {
    std::function<void(formats::LzwEncoder&)> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return ending_ || !jobs_.empty(); });
      // Empty only when ending: jobs still queued are run first, since an ImageCode's destructor
      // waits for its job.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job(lzw);
  }
}

std::shared_ptr<ImageCode> ImageCode::encode(size_t colours, std::vector<uint8_t> indices,
                                             formats::LzwEncoder& lzw, EncoderThreads& threads) {
  auto code = std::make_shared<ImageCode>();
  const int size = formats::gif_code_size(colours);
  if (indices.size() < kThreadPixels || !threads.running()) {
    code->make(lzw, size, indices, threads);
    return code;
  }
  code->input_bytes_ = indices.size();
  // std::function needs a copyable job; sharing the buffer avoids copying the pixels.
  auto in = std::make_shared<std::vector<uint8_t>>(std::move(indices));
  // The raw pointer to the ImageCode stays valid because its destructor waits for the job.
  threads.run(
      [c = code.get(), size, in, t = &threads](formats::LzwEncoder& own) { c->make(own, size, *in, *t); });
  return code;
}

void ImageCode::make(formats::LzwEncoder& lzw, int code_size, std::vector<uint8_t>& indices,
                     EncoderThreads& threads) {
  try {
    const formats::LzwError e = lzw.encode(code_size, indices, blocks_);
    if (e != formats::LzwError::None) failure_ = formats::message(e);
  } catch (const std::bad_alloc&) {
    failure_ = "not enough memory to encode an image";
  }
  threads.give_back(std::move(indices));  // a kept image's code outlives its indices
  indices = {};
  // Comes last, because a waiter may read the blocks or destroy this object once it wakes.
  promise_.set_value();
}

ImageCode::~ImageCode() {
  ready_.wait();
}

bool ImageCode::done() const {
  return ready_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

const std::vector<uint8_t>& ImageCode::wait() {
  ready_.wait();
  return blocks_;
}

size_t ImageCode::bytes() const {
  // Until done, blocks_ belongs to the worker, so the input size is counted instead: 64000 queued
  // pixels count as 64000 bytes.
  return done() ? blocks_.capacity() : input_bytes_;
}

}  // namespace qim::front
