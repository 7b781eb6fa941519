#pragma once
// What the workbook writers share: the form of each code page 866 byte inside an XML text (its
// character in UTF-8, or the entity of a character XML reserves), and the copying of literal
// markup into room made beforehand.

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace exchange {

// Eight bytes are stored for each byte's form, so that it is copied in one move.
struct xml_form {
    char bytes[8] = {};
    std::uint8_t size = 0;
};
using xml_forms = std::array<xml_form, 256>;

inline xml_form form_of(std::string_view bytes) noexcept {
    xml_form form;
    std::memcpy(form.bytes, bytes.data(), bytes.size());
    form.size = static_cast<std::uint8_t>(bytes.size());
    return form;
}

const xml_forms& the_xml_forms() noexcept;

inline constexpr std::size_t longest_form = 5;  // "&amp;"

template <std::size_t N>
char* put(char* at, const char (&literal)[N]) noexcept {
    std::memcpy(at, literal, N - 1);
    return at + N - 1;
}

inline char* put(char* at, std::string_view bytes) noexcept {
    std::memcpy(at, bytes.data(), bytes.size());
    return at + bytes.size();
}

// The form of one byte, put at `at`; the room for the whole form is the caller's.
inline char* put_form(char* at, const xml_forms& forms, char byte) noexcept {
    const xml_form& form = forms[static_cast<unsigned char>(byte)];
    std::memcpy(at, form.bytes, sizeof form.bytes);
    return at + form.size;
}

}  // namespace exchange
