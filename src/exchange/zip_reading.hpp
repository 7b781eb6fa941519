#pragma once
// A workbook's zip archive, held in memory, read part by part through libzip, within the bounds
// of sheet_bounds.hpp: no part unpacks to more than `most_part_bytes`, none beyond the size the
// archive states for it, and none that unpacks to more than 1 MiB is packed more than
// `most_packing_ratio` times. A part beyond them is refused before a byte of it is unpacked, or, if
// its stated size lies, as soon as it passes that size: the work stays linear in what a real
// sheet holds, whatever the archive says.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "exchange/sheet_bounds.hpp"

struct zip;

namespace exchange {

class part_reader;

class zip_reading {
  public:
    // Opens the archive in `bytes`, which must stay; throws workbook_fault or bad_alloc.
    explicit zip_reading(std::string_view bytes);
    ~zip_reading();
    zip_reading(const zip_reading&) = delete;
    zip_reading& operator=(const zip_reading&) = delete;

    // The entry of a part, named without a leading slash, compared without regard to case as
    // the formats say.
    std::optional<std::uint64_t> find(const std::string& name) const;
    // Calls `take(bytes)` with the part's bytes, a block at a time, until it returns false;
    // throws workbook_fault (`name` in its message) or bad_alloc.
    void read(std::uint64_t index, const std::string& name,
              const std::function<bool(std::string_view)>& take) const;
    // The first bytes of a part, at most `most`.
    std::string start_of(std::uint64_t index, const std::string& name, std::size_t most) const;

  private:
    zip* archive_ = nullptr;
};

// Parses the part at `index` (named `name`) into `reader`.
void parse_part(const zip_reading& source, std::uint64_t index, const std::string& name,
                part_reader& reader);

}  // namespace exchange
