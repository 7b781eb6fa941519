#pragma once
// The files the session benchmark works on at one size, in one scratch directory: the sample
// record file kept as it was made, "bol" (the program's), the names one a line (for sort), a
// copy for the in-place shift, a place for a copy of "bol", and one record to append. The last
// record's name is one no other record has. Every copy is
// synced when made, so the write-back of a fresh copy is never part of what is timed after it.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "e2e/terminal_session.hpp"

namespace bench {

// The name that the sample's last record is given, and no other record has (the sample's names
// are Cyrillic): what a search for a name only the last record holds looks for.
inline constexpr std::string_view last_record_name = "Zzyzx";

class session_workspace {
  public:
    explicit session_workspace(std::int32_t count);

    std::int32_t count() const noexcept { return count_; }
    std::uint64_t file_size() const noexcept;
    const std::filesystem::path& directory() const noexcept { return directory_.path(); }

    std::filesystem::path record_file() const { return directory_ / "bol"; }
    std::filesystem::path names() const { return directory_ / "sample-names"; }
    std::filesystem::path sorted_names() const { return directory_ / "sorted-names"; }
    std::filesystem::path shift_copy() const { return directory_ / "shift-copy"; }
    std::filesystem::path copy_of_bol() const { return directory_ / "copy-of-bol"; }
    std::filesystem::path one_record() const { return directory_ / "one-record"; }

    // `copy` (a path in the directory) made the sample file again, synced.
    void restore(const std::filesystem::path& copy) const;
    // "bol" cut back to the sample's records, synced.
    void cut_record_file() const;

  private:
    std::filesystem::path sample() const { return directory_ / "sample-records"; }
    void name_the_last_record() const;

    e2e::scratch_directory directory_;
    std::int32_t count_;
};

}  // namespace bench
