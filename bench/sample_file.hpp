#pragma once
// Generated record files for the benchmarks: patients with Russian names in code page 866 (a
// surname, a given name and a patronymic of either sex, the common surnames far more often than
// the rare ones), so that many names share their first bytes and sorting has real work to do.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "records/patient_record.hpp"

namespace bench {

// The same `count` always gives the same patients, in the same (unsorted) order.
const std::vector<records::patient_record>& sample_patients(std::int32_t count);

// The patients of sample_patients(count), handed to `take` a run at a time in file order, so
// that a file of millions of records is made without holding it.
void for_each_sample_run(std::int32_t count,
                         const std::function<void(std::span<const records::patient_record>)>& take);

// Writes the `count` sample patients to `records_path`, and their names one a line (the code
// page 866 bytes, then a line feed) to `names_path`; both created or emptied, then synced.
void write_sample_files(std::int32_t count, const std::filesystem::path& records_path,
                        const std::filesystem::path& names_path);

// Replaces "bol" in the current directory with exactly these records, synced, so that the
// kernel's write-back of them is not part of what an operation after it is timed for.
void write_record_file(std::span<const records::patient_record> patients);

// Cuts "bol" to its first `count` records.
void cut_record_file(std::int32_t count);

// A fresh directory under the system's temporary directory, made the current one for the
// lifetime of the object and removed with its "bol" afterwards.
class scratch_directory {
  public:
    scratch_directory();
    ~scratch_directory();
    scratch_directory(const scratch_directory&) = delete;
    scratch_directory& operator=(const scratch_directory&) = delete;

  private:
    std::string path_;
};

}  // namespace bench
