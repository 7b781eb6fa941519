// Desks in line for one "bol": served in the order they began to wait, and a desk that waits to
// change the file is not passed by readers that came after it. The exchange tool waits in the
// same line. A desk has begun to wait once the kernel's lock table shows its request waiting;
// an export whose output nobody reads holds the file shared for as long as the test likes.

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/desk_steps.hpp"
#include "e2e/program_steps.hpp"
#include "e2e/terminal_session.hpp"
#include "exchange/tool_run.hpp"

namespace e2e {
namespace {

constexpr std::string_view count_question = "укажите количество больных";

// Enough records that the export's first piece of output (about 1 MB) fills the pipe nobody
// reads, so it holds the file until the test reads its output.
constexpr std::int32_t held_export_records = 50'000;

// The name of record `index` of a numbered file, as the screen shows it.
std::string patient_name(std::int32_t index) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%07d", index);
    return std::string("Больной ") + digits;
}

class DeskLine : public program_test {
  protected:
    std::filesystem::path bol() const { return directory / "bol"; }

    // Another program in the same directory, at its menu.
    terminal_session& another_desk() {
        desks.push_back(std::make_unique<terminal_session>(in_directory()));
        if (auto menu = at_menu(*desks.back()); !menu) {
            ADD_FAILURE() << menu.message();
        }
        return *desks.back();
    }

    // An export of "bol" to a pipe that is not read: it holds the file shared until finished.
    std::unique_ptr<exchange::testing::running_tool> export_holding_the_file() {
        exchange::testing::tool_options options;
        options.directory = directory.path().string();
        auto tool = std::make_unique<exchange::testing::running_tool>(
            std::vector<std::string>{"export"}, options);
        if (auto held = file_held(bol()); !held) {
            ADD_FAILURE() << held.message();
        }
        return tool;
    }

    std::vector<std::unique_ptr<terminal_session>> desks;
};

TEST_F(DeskLine, DesksGetTheFileInTheOrderTheyBeganToWait) {
    write_bol(numbered_file(3, false));
    ASSERT_TRUE(start_at_menu());
    choose(1);
    ASSERT_TRUE(session->wait_for_text(count_question));

    std::vector<terminal_session*> waiting;
    for (int number = 1; number <= 3; ++number) {
        terminal_session& desk = another_desk();
        desk.type_line("1");
        ASSERT_TRUE(waits_for_the_file(desk));
        ASSERT_TRUE(waiting_for_file_is(bol(), number));
        waiting.push_back(&desk);
    }

    // Each creation that ends lets in the desk that came next, and only that one.
    session->type_line("0");
    ASSERT_TRUE(wait_for_closing_prompt());
    for (std::size_t turn = 0; turn < waiting.size(); ++turn) {
        SCOPED_TRACE(testing::Message() << "desk " << turn + 1 << " of those that waited");
        ASSERT_TRUE(waiting[turn]->wait_for_text(count_question));
        for (std::size_t later = turn + 1; later < waiting.size(); ++later) {
            EXPECT_TRUE(still_waiting(*waiting[later])) << "desk " << later + 1 << " came before";
        }
        waiting[turn]->type_line("0");
        ASSERT_TRUE(close_and_leave(*waiting[turn], "нажмите enter"));
    }
    ASSERT_TRUE(back_to_menu());
    ASSERT_TRUE(leave());
}

TEST_F(DeskLine, ASortWaitingBehindAnExportIsNotPassedByAListingThatCameLater) {
    write_bol(numbered_file(held_export_records, true));
    ASSERT_TRUE(start_at_menu());
    auto holder = export_holding_the_file();

    choose(6);
    ASSERT_TRUE(waits_for_the_file(*session));
    ASSERT_TRUE(waiting_for_file_is(bol(), 1));
    // Only a reader holds the file, yet the listing waits: behind the sort.
    terminal_session& reader = another_desk();
    reader.type_line("2");
    ASSERT_TRUE(waits_for_the_file(reader));
    ASSERT_TRUE(waiting_for_file_is(bol(), 2));
    EXPECT_TRUE(still_waiting(reader));

    const exchange::testing::tool_result exported = holder->finish();
    EXPECT_EQ(exported.exit_code, 0) << exported.errors;
    ASSERT_TRUE(wait_for_closing_prompt());
    // The listing came after the sort: it ends with the last patient by name.
    ASSERT_TRUE(reader.wait_for_text_at(34, 23, "нажмите enter"));
    EXPECT_TRUE(reader.screen().contains(patient_name(held_export_records - 1))) << reader.dump();
    EXPECT_FALSE(reader.screen().contains("Больной 0000000")) << reader.dump();
    ASSERT_TRUE(close_and_leave(reader, "нажмите enter"));
    ASSERT_TRUE(back_to_menu());
    ASSERT_TRUE(leave());
}

// With a time limit (a backup job's --wait) the export keeps its place in line all the same.
class LaterExport : public DeskLine,
                    public testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(LaterExport, WaitsBehindTheSortAndSaysSoOnce) {
    write_bol(numbered_file(held_export_records, true));
    ASSERT_TRUE(start_at_menu());
    auto holder = export_holding_the_file();
    choose(6);
    ASSERT_TRUE(waits_for_the_file(*session));
    ASSERT_TRUE(waiting_for_file_is(bol(), 1));

    exchange::testing::tool_options options;
    options.directory = directory.path().string();
    exchange::testing::running_tool later(GetParam(), options);
    const std::string note = "registratura-csv: файл bol занят другим рабочим местом, подождите\n";
    ASSERT_TRUE(later.wait_for_error_text(note));
    ASSERT_TRUE(waiting_for_file_is(bol(), 2));

    EXPECT_EQ(holder->finish().exit_code, 0);
    ASSERT_TRUE(wait_for_closing_prompt());
    const exchange::testing::tool_result exported = later.finish();
    EXPECT_EQ(exported.exit_code, 0);
    EXPECT_EQ(exported.errors, note);
    // It exported the sorted file: its first patient is the first by name.
    const std::size_t first_row = exported.output.find('\n') + 1;
    EXPECT_NE(exported.output.find("Больной 0000000", first_row), std::string::npos);
    EXPECT_EQ(exported.output.find("Больной 0000000", first_row),
              exported.output.find("Больной", first_row))
        << exported.output.substr(0, 300);
    ASSERT_TRUE(back_to_menu());
    ASSERT_TRUE(leave());
}

INSTANTIATE_TEST_SUITE_P(Limits, LaterExport,
                         testing::Values(std::vector<std::string>{"export"},
                                         std::vector<std::string>{"export", "--wait=60"}),
                         [](const testing::TestParamInfo<std::vector<std::string>>& info) {
                             return info.param.size() == 1 ? "Unlimited" : "WithAWaitLimit";
                         });

TEST_F(DeskLine, EscWhileACreationWaitsBehindAnExportLeavesTheFileAsItWas) {
    const std::string original = numbered_file(held_export_records, false);
    write_bol(original);
    ASSERT_TRUE(start_at_menu());
    auto holder = export_holding_the_file();

    choose(1);
    ASSERT_TRUE(waits_for_the_file(*session));
    ASSERT_TRUE(waiting_for_file_is(bol(), 1));
    session->press_escape();
    ASSERT_TRUE(session->wait_for_screen([&] { return menu_alone(session->screen()); },
                                         "the menu alone after Esc"));
    // The wait is over: the request is gone from the line.
    ASSERT_TRUE(waiting_for_file_is(bol(), 0));

    EXPECT_EQ(holder->finish().exit_code, 0);
    EXPECT_TRUE(stays_as_it_is(*session));
    ASSERT_TRUE(leave());
    EXPECT_TRUE(same_bytes(read_bol(), original));
}

}  // namespace
}  // namespace e2e
