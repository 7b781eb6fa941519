// One paint of a full, wholly changed screen by the terminal back end into a pseudo-terminal
// (main() gives the process one as its controlling terminal).

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string>

#include "bench_registry.hpp"
#include "console/console.hpp"
#include "console/screen_model.hpp"
#include "console/terminal_port.hpp"
#include "quiet_port.hpp"

namespace bench {
namespace {

// Cyrillic capitals, small letters and Latin letters, so the terminal gets multi-byte UTF-8.
constexpr std::array<std::uint8_t, 48> shown_bytes = [] {
    std::array<std::uint8_t, 48> bytes{};
    for (std::size_t i = 0; i < 16; ++i) {
        bytes[i] = static_cast<std::uint8_t>(0x80 + i);
        bytes[16 + i] = static_cast<std::uint8_t>(0xE0 + i);
        bytes[32 + i] = static_cast<std::uint8_t>('a' + i);
    }
    return bytes;
}();

// Frame `frame` differs from the one before it in every cell, character and colour.
void fill_screen(std::uint32_t frame) {
    std::string row_text;
    for (int row = 1; row <= console::screen_rows; ++row) {
        // The last row stops one short, so the screen does not scroll.
        const int columns =
            row < console::screen_rows ? console::screen_columns : console::screen_columns - 1;
        row_text.clear();
        for (int column = 1; column <= columns; ++column) {
            const auto shift = static_cast<std::size_t>(column + row) + frame;
            row_text.push_back(static_cast<char>(shown_bytes[shift % shown_bytes.size()]));
        }
        console::go_to(1, row);
        console::set_text_color(9 +
                                static_cast<int>((static_cast<std::uint32_t>(row) + frame) % 7));
        console::write_text(row_text);
    }
}

void paint_full_screen(benchmark::State& state) {
    if (!attach_terminal()) {
        state.SkipWithError("the terminal must be painted before any other benchmark runs");
        return;
    }
    std::uint32_t frame = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fill_screen(frame++);
        state.ResumeTiming();
        console::present();
    }
    state.SetItemsProcessed(state.iterations());
}
}  // namespace

void register_paint_benchmark() {
    benchmark::RegisterBenchmark("paint_full_screen", paint_full_screen)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
}

}  // namespace bench
