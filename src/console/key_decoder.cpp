/*
 * Incoming bytes collect in pending_, and decode() works from its front, handing ESC to
 * decode_escape and anything else to decode_character. A step either consumes bytes, queueing a
 * key in keys_ when they give one, or leaves them in place until the next feed. A caller that sees
 * awaiting_escape() after feeding must call expire() once its delay passes, or a lone ESC stays
 * held and take() never returns it.
 */
#include "console/key_decoder.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cwchar>
#include <utility>

#include "text/cp866.hpp"

namespace console {
namespace {

constexpr char escape = '\x1B';
// Together with is_final this covers 0x20 to 0x7E; control bytes, 0x7F and bytes from 0x80 up
// belong to neither and break a sequence off.
bool is_parameter_or_intermediate(unsigned char byte) noexcept {
    return byte >= 0x20 && byte <= 0x3F;
}

bool is_final(unsigned char byte) noexcept {
    return byte >= 0x40 && byte <= 0x7E;
}

// What the application keypad's ESC O x types.
std::optional<key> keypad_key(char final_byte) noexcept {
    if (final_byte == 'M') {
        return key{key_kind::enter};
    }
    if (final_byte >= 'p' && final_byte <= 'y') {
        return key{key_kind::character, static_cast<std::uint8_t>('0' + (final_byte - 'p'))};
    }
    // The two strings pair up by position and must stay equally long: 'j' is at 2 in the first,
    // and place 2 of the second is '*'.
    constexpr std::string_view signs_final = "kmjonl";
    constexpr std::string_view signs_typed = "+-*/.,";
    const auto at = signs_final.find(final_byte);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    return key{key_kind::character, static_cast<std::uint8_t>(signs_typed[at])};
}

struct named_sequence {
    std::string_view bytes;
    key_kind kind;
};

// xterm and VT220 in both cursor-key modes, rxvt, the Linux console.
constexpr named_sequence listing_sequences[] = {
    {"\x1B[5~", key_kind::page_up},    {"\x1B[6~", key_kind::page_down},
    {"\x1B[A", key_kind::line_up},     {"\x1BOA", key_kind::line_up},
    {"\x1B[B", key_kind::line_down},   {"\x1BOB", key_kind::line_down},
    {"\x1B[H", key_kind::first_page},  {"\x1BOH", key_kind::first_page},
    {"\x1B[1~", key_kind::first_page}, {"\x1B[7~", key_kind::first_page},
    {"\x1B[F", key_kind::last_page},   {"\x1BOF", key_kind::last_page},
    {"\x1B[4~", key_kind::last_page},  {"\x1B[8~", key_kind::last_page},
    {"\x1BOR", key_kind::find},        {"\x1B[13~", key_kind::find},
    {"\x1B[[C", key_kind::find},
};

}  // namespace

std::optional<key_kind> listing_key_of(std::string_view capability) noexcept {
    constexpr std::pair<std::string_view, key_kind> capabilities[] = {
        {"kpp", key_kind::page_up},      {"knp", key_kind::page_down},
        {"kcuu1", key_kind::line_up},    {"kcud1", key_kind::line_down},
        {"khome", key_kind::first_page}, {"kend", key_kind::last_page},
        {"kf3", key_kind::find},
    };
    for (const auto& [name, kind] : capabilities) {
        if (name == capability) {
            return kind;
        }
    }
    return std::nullopt;
}

std::optional<key_kind> listing_key_of_sequence(std::string_view sequence) noexcept {
    for (const named_sequence& named : listing_sequences) {
        if (named.bytes == sequence) {
            return named.kind;
        }
    }
    return std::nullopt;
}

key key_of_character(char32_t character) noexcept {
    switch (character) {
        case U'\r':
        case U'\n':
            return key{key_kind::enter};
        case 0x08:
        case 0x7F:
        case 0x13:  // Ctrl-S
            return key{key_kind::erase_char};
        // The decoder sends a leading ESC to decode_escape, which emits key_kind::escape; a direct
        // call with 0x1B gives erase_line instead.
        case 0x1B:  // Esc
        case 0x01:  // Ctrl-A
            return key{key_kind::erase_line};
        case 0x04:  // Ctrl-D
            return key{key_kind::recall_char};
        case 0x06:  // Ctrl-F
            return key{key_kind::recall_rest};
        case 0x03:  // Ctrl-C: the terminal's Ctrl-Break
            return key{key_kind::ctrl_break};
        default:
            break;
    }
    if (character < 0x20) {
        return key{key_kind::ignored};
    }
    const auto byte = text::cp866::from_unicode(character);
    return byte ? key{key_kind::character, *byte} : key{key_kind::ignored};
}

key_decoder::key_decoder(std::vector<defined_key> terminal_keys) {
    for (defined_key& defined : terminal_keys) {
        // The length matters to decode(): an empty sequence would match everything and consume
        // nothing, so its loop would never end, and ESC alone would split unknown sequences into
        // Esc and letters.
        if (defined.bytes.size() >= 2 && defined.bytes.front() == escape) {
            terminal_keys_.push_back(std::move(defined));
        }
    }
}

void key_decoder::feed(std::string_view bytes) {
    pending_.append(bytes);
    decode();
}

std::optional<key> key_decoder::take() {
    if (keys_.empty()) {
        return std::nullopt;
    }
    const key next = keys_.front();
    keys_.pop_front();
    return next;
}

bool key_decoder::awaiting_escape() const noexcept {
    return !pending_.empty() && pending_.front() == escape;
}

void key_decoder::expire() {
    // Size one singles out the Esc key: a held ESC [ 5 goes without a key. Keys already in keys_
    // stay.
    if (pending_.size() == 1 && pending_.front() == escape) {
        emit(key{key_kind::escape});
    }
    pending_.clear();
}

void key_decoder::clear() noexcept {
    pending_.clear();
    keys_.clear();
}

void key_decoder::decode() {
    // A step that returns decoded has consumed at least one byte, which is what makes this loop
    // end.
    while (!pending_.empty()) {
        const step done = pending_.front() == escape ? decode_escape() : decode_character();
        if (done == step::need_more) {
            return;
        }
    }
}

bool key_decoder::extends_a_defined_key() const noexcept {
    return std::any_of(terminal_keys_.begin(), terminal_keys_.end(), [&](const defined_key& k) {
        // Strictly longer, since a key that pending_ already matches whole needs no more bytes to
        // be recognised.
        return k.bytes.size() > pending_.size() && k.bytes.starts_with(pending_);
    });
}

const defined_key* key_decoder::longest_defined_prefix() const noexcept {
    const defined_key* longest = nullptr;
    for (const defined_key& defined : terminal_keys_) {
        if (std::string_view(pending_).starts_with(defined.bytes) &&
            (longest == nullptr || defined.bytes.size() > longest->bytes.size())) {
            longest = &defined;
        }
    }
    return longest;
}

key_decoder::step key_decoder::decode_escape() {
    if (pending_.size() == 1) {
        return step::need_more;
    }
    // Tried before the terminal's own keys, so ESC O M gives Enter even where the terminal type
    // defines it otherwise.
    if (pending_[1] == 'O' && pending_.size() >= 3) {
        if (const auto typed = keypad_key(pending_[2])) {
            emit(*typed);
            consume(3);
            return step::decoded;
        }
    }
    // A longer key must be ruled out before a shorter one is taken: with ESC [ 1 and ESC [ 1 ~
    // both defined, ESC [ 1 waits for the next byte to decide.
    if (extends_a_defined_key()) {
        return step::need_more;
    }
    if (const defined_key* defined = longest_defined_prefix()) {
        // A defined key of kind ignored is consumed silently, and the common listing sequences are
        // not consulted for it.
        if (defined->kind != key_kind::ignored) {
            emit(key{defined->kind});
        }
        consume(defined->bytes.size());
        return step::decoded;
    }
    if (pending_[1] == '[') {
        // The second '[' counts as a final byte, so decode_sequence_body would stop there and the
        // letter after it would be typed as a character.
        if (pending_.size() >= 3 && pending_[2] == '[') {
            // The Linux console's function keys: ESC [ [ and one letter.
            if (pending_.size() == 3) {
                return step::need_more;
            }
            if (is_final(static_cast<unsigned char>(pending_[3]))) {
                emit_listing_key(4);
                consume(4);
            } else {
                consume(3);
            }
            return step::decoded;
        }
        return decode_sequence_body(2);
    }
    if (pending_[1] == 'O') {
        return decode_sequence_body(2);
    }
    // ESC before anything else is the Esc key; what follows is decoded on its own.
    emit(key{key_kind::escape});
    consume(1);
    return step::decoded;
}

void key_decoder::emit_listing_key(std::size_t length) {
    if (const auto kind = listing_key_of_sequence(std::string_view(pending_).substr(0, length))) {
        emit(key{*kind});
    }
}

// The parameters and the final byte of a sequence whose introducer ends before `from`. A byte
// that cannot belong to a sequence ends it unfinished: what came before is dropped, and that
// byte is decoded on its own. A sequence that never ends is dropped when the escape delay passes.
key_decoder::step key_decoder::decode_sequence_body(std::size_t from) {
    for (std::size_t at = from; at < pending_.size(); ++at) {
        const auto byte = static_cast<unsigned char>(pending_[at]);
        if (is_final(byte)) {
            // In ESC [ 5 ~ the '~' at place 3 is final, so four bytes are looked up and give
            // page_up. ESC [ 1 ; 5 A is not in the table and gives no key.
            emit_listing_key(at + 1);
            consume(at + 1);
            return step::decoded;
        }
        if (!is_parameter_or_intermediate(byte)) {
            // The byte at this place is kept: after ESC [ 5 CR, three bytes go and the CR then
            // gives Enter.
            consume(at);
            return step::decoded;
        }
    }
    return step::need_more;
}

key_decoder::step key_decoder::decode_character() {
    wchar_t character = 0;
    // The state starts fresh on each call because an incomplete character stays in pending_ and is
    // read again from its first byte.
    std::mbstate_t state{};
    const std::size_t used = std::mbrtowc(&character, pending_.data(), pending_.size(), &state);
    if (used == static_cast<std::size_t>(-2)) {
        // An incomplete character waits for more input until MB_LEN_MAX bytes are held; then one
        // is dropped so decoding cannot stall.
        if (pending_.size() < MB_LEN_MAX) {
            return step::need_more;
        }
        consume(1);
        return step::decoded;
    }
    if (used == static_cast<std::size_t>(-1)) {
        consume(1);  // not valid in the locale's encoding: this byte alone is dropped
        return step::decoded;
    }
    emit(key_of_character(static_cast<char32_t>(character)));
    // mbrtowc returns 0 for a NUL, which still occupies one byte; consuming 0 would repeat the
    // loop forever.
    consume(used == 0 ? 1 : used);
    return step::decoded;
}

}  // namespace console
