// `qim show`: QIM pictures in an SDL2 window of the host.
#pragma once

#include <string>
#include <vector>

namespace qim::host {

// How a picture fills a window larger than 640x480: by the largest whole factor that fits, centred on
// black; or smoothly to the largest 4:3 picture that fits.
enum class Scaling { Whole, Fit };

// The exit status when no window can be opened (no display): the command cannot do what it is for.
inline constexpr int kNoWindow = 2;

// Shows the files one at a time; returns the exit status (1 when a file could not be shown, kNoWindow
// when there is no window to show them in).
int show(const std::vector<std::string>& files, Scaling scaling = Scaling::Whole);

}  // namespace qim::host
