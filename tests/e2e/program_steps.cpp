#include "e2e/program_steps.hpp"

#include <array>
#include <cstdio>
#include <stdexcept>

namespace e2e {
namespace {

constexpr int menu_prompt_column = 45;
constexpr int menu_prompt_row = 18;
constexpr std::string_view menu_prompt = " укажите цифру и нажмите  ENTER - ";

// Code page 866 positions of the Cyrillic letters.
char32_t decode(std::string_view utf8, std::size_t& at) {
    const auto lead = static_cast<unsigned char>(utf8[at++]);
    if (lead < 0x80) {
        return lead;
    }
    if ((lead & 0xE0) == 0xC0 && at < utf8.size()) {
        return ((lead & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[at++]) & 0x3Fu);
    }
    throw std::invalid_argument("fixture text outside the two-byte UTF-8 range");
}

char cp866_byte(char32_t character) {
    if (character < 0x80) {
        return static_cast<char>(character);
    }
    if (character >= U'А' && character <= U'п') {
        return static_cast<char>(0x80 + (character - U'А'));
    }
    if (character >= U'р' && character <= U'я') {
        return static_cast<char>(0xE0 + (character - U'р'));
    }
    if (character == U'Ё') {
        return static_cast<char>(0xF0);
    }
    if (character == U'ё') {
        return static_cast<char>(0xF1);
    }
    throw std::invalid_argument("fixture character without a code page 866 byte here");
}

}  // namespace

bool is_report(std::string_view text, int code) {
    std::array<char, 8> digits{};
    std::snprintf(digits.data(), digits.size(), "%03d", code);
    const std::string head = "Runtime error " + std::string(digits.data()) + " at ";
    constexpr std::string_view place_pattern = "hhhh:hhhh.";
    if (!text.starts_with(head) || text.size() != head.size() + place_pattern.size()) {
        return false;
    }
    text.remove_prefix(head.size());
    for (std::size_t i = 0; i < place_pattern.size(); ++i) {
        const char shown = text[i];
        const bool hex_digit = (shown >= '0' && shown <= '9') || (shown >= 'A' && shown <= 'F');
        if (place_pattern[i] == 'h' ? !hex_digit : shown != place_pattern[i]) {
            return false;
        }
    }
    return true;
}

testing::AssertionResult terminal_restored(const terminal_session& session) {
    if (!session.modes_after_exit()) {
        return testing::AssertionFailure() << "the modes after the exit are unknown";
    }
    const termios& before = session.modes_before_start();
    const termios& after = *session.modes_after_exit();
    const tcflag_t line_modes = ICANON | ECHO | ISIG;
    if ((after.c_lflag & line_modes) != line_modes) {
        return testing::AssertionFailure()
               << "ICANON, ECHO or ISIG is still off: lflag " << std::hex << after.c_lflag;
    }
    if (after.c_iflag != before.c_iflag || after.c_oflag != before.c_oflag ||
        after.c_lflag != before.c_lflag) {
        return testing::AssertionFailure()
               << std::hex << "modes differ from those found at the start: iflag " << before.c_iflag
               << " -> " << after.c_iflag << ", oflag " << before.c_oflag << " -> " << after.c_oflag
               << ", lflag " << before.c_lflag << " -> " << after.c_lflag;
    }
    return testing::AssertionSuccess();
}

std::string cp866(std::string_view utf8) {
    std::string bytes;
    std::size_t at = 0;
    while (at < utf8.size()) {
        bytes.push_back(cp866_byte(decode(utf8, at)));
    }
    return bytes;
}

std::string record_bytes(std::string_view name_cp866, std::int16_t year, std::int8_t district,
                         std::string_view diagnosis_cp866) {
    std::string record(record_size, '\0');
    const std::size_t name_length = std::min<std::size_t>(name_cp866.size(), 100);
    record[0] = static_cast<char>(name_length);
    record.replace(1, name_length, name_cp866.substr(0, name_length));
    const std::size_t diagnosis_length = std::min<std::size_t>(diagnosis_cp866.size(), 50);
    record[101] = static_cast<char>(diagnosis_length);
    record.replace(102, diagnosis_length, diagnosis_cp866.substr(0, diagnosis_length));
    const auto year_bits = static_cast<std::uint16_t>(year);
    record[152] = static_cast<char>(year_bits & 0xFF);
    record[153] = static_cast<char>(year_bits >> 8);
    record[154] = static_cast<char>(district);
    return record;
}

std::string patient(std::string_view name_utf8, std::int16_t year, std::int8_t district,
                    std::string_view diagnosis_utf8) {
    return record_bytes(cp866(name_utf8), year, district, cp866(diagnosis_utf8));
}

launch_options program_test::in_directory() const {
    launch_options options;
    options.working_directory = directory.path();
    return options;
}

terminal_session& program_test::start(launch_options options) {
    return session.emplace(std::move(options));
}

testing::AssertionResult program_test::start_at_menu() {
    return start_at_menu(in_directory());
}

testing::AssertionResult program_test::start_at_menu(launch_options options) {
    start(std::move(options));
    if (auto title = session->wait_for_text_at(34, 23, "нажмите ENTER"); !title) {
        return title;
    }
    session->press_enter();
    return session->wait_for_text_at(menu_prompt_column, menu_prompt_row, menu_prompt);
}

testing::AssertionResult program_test::wait_for_closing_prompt(std::string_view prompt) {
    return session->wait_for_text_at(34, 23, prompt);
}

testing::AssertionResult program_test::back_to_menu() {
    session->press_enter();
    return session->wait_for_check(
        [&]() -> testing::AssertionResult {
            const screen_picture shown = session->screen();
            // Counted in screen cells: the prompt is 34 cells, trailing blank included.
            if (shown.text_at(menu_prompt_column, menu_prompt_row, 34) != menu_prompt ||
                shown.row_text(23) != "") {
                return testing::AssertionFailure() << "the menu alone is not shown yet";
            }
            return testing::AssertionSuccess();
        },
        "the menu on a cleared screen");
}

testing::AssertionResult program_test::leave() {
    choose(7);
    const exit_status status = session->wait_for_exit();
    if (status != exit_status::exited_with(0)) {
        return testing::AssertionFailure() << "choice 7 ended with " << status;
    }
    return testing::AssertionSuccess();
}

}  // namespace e2e
