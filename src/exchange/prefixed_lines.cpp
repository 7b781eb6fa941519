/*
 * Slips a stream buffer between a stream and its own buffer so that a prefix goes out ahead of
 * each line. Single characters and whole blocks take separate paths but share at_line_start_, so a
 * line may arrive in several pieces and still get one prefix.
 */
#include "exchange/prefixed_lines.hpp"

#include <utility>

namespace exchange {

prefixed_lines::prefixed_lines(std::ostream& stream, std::string prefix)
    : stream_(stream), target_(stream.rdbuf()), prefix_(std::move(prefix)) {
    stream_.rdbuf(this);
}

prefixed_lines::~prefixed_lines() {
    // The stream must still exist here, as its former buffer is handed back to it.
    stream_.rdbuf(target_);
}

bool prefixed_lines::put_prefix_if_due() {
    if (!at_line_start_) {
        return true;
    }
    // The prefix waits for a line's first byte, so text ending in a line end leaves no lone prefix
    // behind.
    at_line_start_ = false;
    const auto size = static_cast<std::streamsize>(prefix_.size());
    return target_->sputn(prefix_.data(), size) == size;
}

prefixed_lines::int_type prefixed_lines::overflow(int_type character) {
    if (traits_type::eq_int_type(character, traits_type::eof())) {
        return traits_type::not_eof(character);
    }
    if (!put_prefix_if_due()) {
        return traits_type::eof();
    }
    const char byte = traits_type::to_char_type(character);
    at_line_start_ = byte == '\n';
    return target_->sputc(byte);
}

// With the prefix "p: ", "a\nb" goes out as "p: a\n" and "p: b". The returned count leaves out
// prefix bytes, because the caller compares it with `count`.
std::streamsize prefixed_lines::xsputn(const char* bytes, std::streamsize count) {
    std::streamsize done = 0;
    while (done < count) {
        if (!put_prefix_if_due()) {
            return done;
        }
        std::streamsize line = 0;
        while (done + line < count && bytes[done + line] != '\n') {
            ++line;
        }
        if (done + line < count) {
            ++line;  // the line end itself
            at_line_start_ = true;
        }
        const std::streamsize put = target_->sputn(bytes + done, line);
        done += put;
        if (put != line) {
            return done;
        }
    }
    return done;
}

int prefixed_lines::sync() {
    return target_->pubsync();
}

}  // namespace exchange
