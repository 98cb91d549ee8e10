// The page's program: the suite's command line, given by the page (window.qim), with the text that the
// programs write handed to the page as it comes; the console's lines would reach the page only once they
// end, and the prompt's "C:\>" does not end its line.
#include <emscripten.h>

#include <iostream>
#include <streambuf>

#include "front/suite.h"

namespace {

class PageText final : public std::streambuf {
 protected:
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) {
      const char ch = traits_type::to_char_type(c);
      xsputn(&ch, 1);
    }
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    EM_ASM({ Module.qimText(UTF8ToString($0, $1)); }, s, static_cast<int>(n));
    return n;
  }
};

}  // namespace

int main(int argc, char** argv) {
  static PageText text;
  std::cout.rdbuf(&text);
  return qim::front::suite_main(argc, argv);
}
