#pragma once
// The tool's restore command: the record file as it was before the last creation, import or
// restore replaced it, from the backup kept beside it (records/register_backup.hpp).

#include <ostream>
#include <string>

namespace exchange {

// Puts the backup of `record_file` ("bol.bak" for "bol") in its place, byte for byte, and says
// how many patients the file holds now and held before; the file as it was becomes the backup.
int restore_file(const std::string& record_file, std::ostream& errors);

}  // namespace exchange
