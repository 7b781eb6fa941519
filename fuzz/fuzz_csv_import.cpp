// Arbitrary bytes taken through the CSV import: it never crashes, it reports or accepts the same
// whatever pieces the bytes arrive in (the encoding and the separator it tells from the first
// bytes included), every record it accepts is one the program could have written (texts within
// their maximum, zero beyond their length) and comes back unchanged through export and import in
// both CSV forms, and it writes no file unless every row was sound and there was a record; when
// it does, the file holds exactly the accepted records.
//
// Input: the low six bits of the first byte choose the size of the pieces the rest is fed in;
// the top two how the rest is given: as it is, as UTF-16 with a byte order mark, as
// Windows-1251 (both when the rest is UTF-8 they can hold), or with its commas as semicolons
// after a UTF-8 byte order mark. The files live in an in-memory port, so nothing touches the
// disk.

#include <fcntl.h>
#include <iconv.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "exchange/commands.hpp"
#include "exchange/csv_export.hpp"
#include "exchange/csv_import.hpp"
#include "exchange/table_reader.hpp"
#include "exchange/xlsx_import.hpp"
#include "fuzz_support.hpp"
#include "records/file_port.hpp"

namespace {

using records::call_result;

// Files by name in one directory, with every call counted.
class memory_port final : public records::file_port {
  public:
    std::map<std::string, std::string> files;
    int calls = 0;

    call_result open(const std::string& path, int flags, std::uint32_t) override {
        ++calls;
        if (path == "." && (flags & O_DIRECTORY) != 0) {
            return take(".");
        }
        const bool exists = files.count(path) != 0;
        if (exists && (flags & O_EXCL) != 0) {
            return call_result::failure(EEXIST);
        }
        if (!exists && (flags & O_CREAT) == 0) {
            return call_result::failure(ENOENT);
        }
        files[path];
        return take(path);
    }
    call_result read_at(int descriptor, void* into, std::size_t size,
                        std::int64_t offset) override {
        ++calls;
        const std::string& bytes = files[open_[descriptor]];
        const std::size_t at = std::min(bytes.size(), static_cast<std::size_t>(offset));
        const std::size_t got = std::min(size, bytes.size() - at);
        bytes.copy(static_cast<char*>(into), got, at);
        return call_result::success(static_cast<std::int64_t>(got));
    }
    call_result write_at(int descriptor, const void* from, std::size_t size,
                         std::int64_t offset) override {
        ++calls;
        std::string& bytes = files[open_[descriptor]];
        const auto at = static_cast<std::size_t>(offset);
        if (bytes.size() < at + size) {
            bytes.resize(at + size);
        }
        bytes.replace(at, size, static_cast<const char*>(from), size);
        return call_result::success(static_cast<std::int64_t>(size));
    }
    call_result status(int descriptor, records::file_status& into) override {
        ++calls;
        into = {};
        into.size = static_cast<std::int64_t>(files[open_[descriptor]].size());
        into.mode = 0100644;
        into.links = 1;
        return call_result::success();
    }
    call_result try_lock(int, records::lock_kind) override { return counted(); }
    call_result wait_for_lock(int, records::lock_kind) override { return counted(); }
    call_result try_turnstile(int, records::lock_kind) override { return counted(); }
    call_result wait_for_turnstile(int, records::lock_kind) override { return counted(); }
    call_result leave_turnstile(int) override { return counted(); }
    call_result interrupt_wait(std::thread::native_handle_type) override { return counted(); }
    call_result unlock(int) override { return counted(); }
    call_result truncate(int descriptor, std::int64_t size) override {
        files[open_[descriptor]].resize(static_cast<std::size_t>(size));
        return counted();
    }
    call_result sync(int) override { return counted(); }
    call_result close(int descriptor) override {
        open_.erase(descriptor);
        return counted();
    }
    call_result set_owner_and_mode(int, std::uint32_t, std::uint32_t, std::uint32_t) override {
        return counted();
    }
    call_result rename(const std::string& from, const std::string& to) override {
        ++calls;
        files[to] = files[from];
        files.erase(from);
        return call_result::success();
    }
    call_result remove(const std::string& path) override {
        ++calls;
        files.erase(path);
        return call_result::success();
    }
    call_result resolve(const std::string& path, std::string& target) override {
        ++calls;
        if (files.count(path) == 0) {
            return call_result::failure(ENOENT);
        }
        target = path;
        return call_result::success();
    }
    call_result list_directory(const std::string&, std::vector<std::string>& names) override {
        ++calls;
        names.clear();
        for (const auto& [name, bytes] : files) {
            names.push_back(name);
        }
        return call_result::success();
    }

  private:
    call_result take(const std::string& path) {
        open_[next_] = path;
        return call_result::success(next_++);
    }
    call_result counted() {
        ++calls;
        return call_result::success();
    }

    std::map<int, std::string> open_;
    int next_ = 100;
};

void check(bool holds, const char* what) {
    if (!holds) {
        fuzzing::fail(what);
    }
}

struct reading {
    std::vector<std::string> reports;
    std::vector<records::patient_record> records;
    bool sound = false;
};

reading read_csv(std::string_view csv, std::size_t piece) {
    reading result;
    exchange::table_reader table("fuzz.csv", exchange::table_source::csv,
                                 [&](std::string_view line) { result.reports.emplace_back(line); });
    exchange::csv_reader reader(table);
    for (std::size_t at = 0; at < csv.size(); at += piece) {
        reader.feed(csv.substr(at, piece));
    }
    reader.finish();
    result.sound = table.sound();
    for (const auto& run : table.take_records()) {
        result.records.insert(result.records.end(), run.begin(), run.end());
    }
    check(result.sound == result.reports.empty(), "sound, yet with reports, or the reverse");
    check(result.sound || result.records.empty(), "records handed over after a fault");
    check(!result.sound || result.records.size() == table.record_count(),
          "the records counted are not those handed over");
    return result;
}

// `utf8` in `encoding`, or nothing when it is not UTF-8 or `encoding` cannot hold it.
std::optional<std::string> converted(std::string_view utf8, const char* encoding) {
    const iconv_t conversion = ::iconv_open(encoding, "UTF-8");
    check(conversion != reinterpret_cast<iconv_t>(-1), "iconv_open");
    std::string out(utf8.size() * 4 + 4, '\0');
    char* in = const_cast<char*>(utf8.data());
    std::size_t in_left = utf8.size();
    char* to = out.data();
    std::size_t to_left = out.size();
    const std::size_t done = ::iconv(conversion, &in, &in_left, &to, &to_left);
    ::iconv_close(conversion);
    if (done == static_cast<std::size_t>(-1)) {
        return std::nullopt;
    }
    out.resize(out.size() - to_left);
    return out;
}

// The rest of the input as the mode asks for it.
std::string given_as(unsigned mode, std::string_view rest) {
    switch (mode) {
        case 1:
            if (const auto utf16 = converted(rest, "UTF-16LE")) {
                return "\xFF\xFE" + *utf16;
            }
            break;
        case 2:
            if (const auto windows = converted(rest, "WINDOWS-1251")) {
                return *windows;
            }
            break;
        case 3: {
            std::string semicolons = "\xEF\xBB\xBF" + std::string(rest);
            for (char& byte : semicolons) {
                byte = byte == ',' ? ';' : byte;
            }
            return semicolons;
        }
        default:
            break;
    }
    return std::string(rest);
}

// What the program itself would have written for the same fields.
bool is_clean(const records::patient_record& record) {
    records::patient_record clean;
    records::set_full_name(clean, records::full_name(record));
    records::set_diagnosis(clean, records::diagnosis(record));
    records::set_birth_year(clean, records::birth_year(record));
    records::set_district(clean, records::district(record));
    return clean == record;
}

std::string image_of(const std::vector<records::patient_record>& records) {
    std::string image;
    for (const records::patient_record& record : records) {
        image.append(reinterpret_cast<const char*>(record.bytes.data()), record.bytes.size());
    }
    return image;
}

std::string exported(const std::vector<records::patient_record>& records, char separator) {
    exchange::csv_writer writer(separator);
    exchange::byte_buffer csv;
    if (separator == ';') {
        csv.append("\xEF\xBB\xBF");
    }
    writer.header(csv);
    writer.rows(records, 1, csv);
    return std::string(csv.view());
}

// The whole command on a descriptor holding `csv`, with the files in `port`.
int import_command(std::string_view csv, memory_port& port) {
    const int input = ::memfd_create("fuzz.csv", MFD_CLOEXEC);
    check(input >= 0, "memfd_create failed");
    check(::write(input, csv.data(), csv.size()) == static_cast<ssize_t>(csv.size()),
          "cannot fill the input");
    ::lseek(input, 0, SEEK_SET);
    std::ostringstream errors;
    const records::files_in_force in_force(port);
    const int code = exchange::import_table(input, "fuzz.csv", "bol", errors);
    ::close(input);
    return code;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t piece = data[0] % 64 + 1;
    const std::string csv =
        given_as(data[0] >> 6, std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));

    const reading whole = read_csv(csv, csv.size() + 1);
    const reading pieces = read_csv(csv, piece);
    check(pieces.reports == whole.reports, "the reports depend on how the bytes arrive");
    check(pieces.records == whole.records, "the records depend on how the bytes arrive");

    if (whole.sound) {
        for (const records::patient_record& record : whole.records) {
            check(is_clean(record), "an accepted record the program could not have written");
        }
        for (const char separator : {',', ';'}) {
            const reading again = read_csv(exported(whole.records, separator), 4096);
            check(again.sound && again.records == whole.records,
                  "accepted records did not come back through export and import");
        }
    }
    if (exchange::looks_like_workbook(csv)) {
        return 0;  // the command takes it for a workbook
    }

    memory_port port;
    const int code = import_command(csv, port);
    if (whole.sound && !whole.records.empty()) {
        check(code == exchange::exit_success, "a sound input was not imported");
        check(port.files.size() == 1 && port.files["bol"] == image_of(whole.records),
              "the imported file is not the accepted records");
    } else {
        check(code == exchange::exit_bad_data, "a bad or empty input did not end with code 1");
        check(port.calls == 0, "a file call was made for an input that was not imported");
    }
    return 0;
}
