#pragma once
// Turns the bytes a terminal sends into keys, with no terminal library involved.
//
// - The sequences the terminal type defines (from terminfo) are matched whole, the longest first.
// - The application keypad (ESC O M, ESC O p .. y, ESC O k m j o n l) types Enter, the digits and
//   the signs its keys show, whatever the terminal type calls them.
// - The keys that move a listing (PgUp, PgDn, Up, Down, Home, End, F3) are also known by the
//   sequences common terminals send for them, whatever the terminal type defines.
// - Any other control sequence (ESC [ ... final byte, ESC O x, the Linux console's ESC [ [ x) is
//   dropped whole: it gives no key, never Esc followed by letters.
// - Other bytes are characters in the locale's encoding (LC_CTYPE); a byte that is not valid there
//   is dropped alone and decoding goes on with the next one.
//
// Esc alone cannot be told from the start of a sequence until the escape delay has passed: while
// awaiting_escape() holds, the caller waits that long for more bytes and calls expire() when none
// came.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/key.hpp"

namespace console {

// A key sequence the terminal type defines and the key it stands for here.
struct defined_key {
    std::string bytes;
    key_kind kind = key_kind::ignored;
};

class key_decoder {
  public:
    // Sequences that do not start with ESC, or are ESC alone, are left out: single bytes keep the
    // meanings of line entry.
    explicit key_decoder(std::vector<defined_key> terminal_keys = {});

    // Bytes as they came from the terminal.
    void feed(std::string_view bytes);
    // The next key decoded, oldest first.
    std::optional<key> take();

    // Whether the bytes held begin an escape sequence that more bytes may complete.
    bool awaiting_escape() const noexcept;
    // The escape delay passed with no more bytes: a lone ESC is the Esc key, an unfinished
    // sequence is dropped.
    void expire();
    // Forgets the bytes held and the keys not yet taken.
    void clear() noexcept;

  private:
    enum class step { decoded, need_more };

    void decode();
    step decode_escape();
    step decode_character();
    step decode_sequence_body(std::size_t from);
    bool extends_a_defined_key() const noexcept;
    const defined_key* longest_defined_prefix() const noexcept;
    void emit(key decoded) { keys_.push_back(decoded); }
    // A whole sequence of `length` bytes that is not the terminal type's own: a listing key
    // where common terminals send it for one, otherwise nothing.
    void emit_listing_key(std::size_t length);
    void consume(std::size_t count) { pending_.erase(0, count); }

    std::vector<defined_key> terminal_keys_;
    std::string pending_;
    std::deque<key> keys_;
};

// The listing key that a terminfo key capability (kpp, knp, kcuu1, kcud1, khome, kend, kf3)
// names, or nothing for any other capability.
std::optional<key_kind> listing_key_of(std::string_view capability) noexcept;

// The listing key of a whole control sequence that common terminals send for it in either
// cursor-key mode (ESC [ 5 ~, ESC O A, ESC [ A, ESC [ H, ESC [ 1 ~, ...), for a terminal type
// whose entry names another sequence or none; nothing for any other sequence.
std::optional<key_kind> listing_key_of_sequence(std::string_view sequence) noexcept;

// The key a character read from the terminal gives: Enter, the editing keys, Ctrl-C as
// Ctrl-Break, its code page 866 byte, or nothing useful (ignored).
key key_of_character(char32_t character) noexcept;

}  // namespace console
