#pragma once
// Every line written to a stream begins with a prefix ("registratura-csv: "), whoever writes
// it: the tool's own messages and those of the record files alike.

#include <ostream>
#include <streambuf>
#include <string>

namespace exchange {

class prefixed_lines final : public std::streambuf {
  public:
    // Puts itself between `stream` and its buffer until it is destroyed.
    prefixed_lines(std::ostream& stream, std::string prefix);
    ~prefixed_lines() override;
    prefixed_lines(const prefixed_lines&) = delete;
    prefixed_lines& operator=(const prefixed_lines&) = delete;

  protected:
    int_type overflow(int_type character) override;
    std::streamsize xsputn(const char* bytes, std::streamsize count) override;
    int sync() override;

  private:
    bool put_prefix_if_due();

    std::ostream& stream_;
    std::streambuf* target_;
    std::string prefix_;
    bool at_line_start_ = true;
};

}  // namespace exchange
