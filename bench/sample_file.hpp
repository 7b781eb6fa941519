#pragma once
// Generated record files for the benchmarks: "bol" in a scratch directory that the process
// works in, filled with patients whose names vary, so sorting has real work to do.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "records/patient_record.hpp"

namespace bench {

// Patients with random Cyrillic names, years and districts; the same `count` always gives the
// same patients, in the same (unsorted) order.
const std::vector<records::patient_record>& sample_patients(std::int32_t count);

// Replaces "bol" in the current directory with exactly these records.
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
