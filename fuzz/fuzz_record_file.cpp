// An arbitrary "bol" taken through the operations that read and rewrite it: listing, sorting,
// editing one field and deleting one record, each answered through a key script, each checked
// against what it may change.
//
// Input: four choice bytes, a length byte L, L bytes of typed text, then the file itself.
//   byte 0: the record to edit, byte 1: the field (1-4, or one that names no field),
//   byte 2: the record to delete (or, with bit 7 set, a number naming no record),
//   byte 3: seeds the number typed for a year or district.
// Numbers naming no record are only typed where the program must leave the file alone; every
// other answer names a record in range, so no run-time error stop is due (one would abort).
//
// Then, for one input in sixteen, one of the changing operations runs again in a child process
// (this program started anew on the same input) with one file call failing (the call, the failure
// and the operation picked from the choice bytes): the child must end with an exit code, never a
// crash, and the sort must leave "bol" as it was or sorted whole.
//
// "bol" lives in a scratch directory. The target works there only while an input runs and
// returns to the starting directory in between, so libFuzzer's relative paths keep working.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.hpp"
#include "console/screen_model.hpp"
#include "console/terminal_port.hpp"
#include "fuzz_support.hpp"
#include "operations/operations.hpp"
#include "records/patient_record.hpp"
#include "records/record_file.hpp"
#include "stop/program_stop.hpp"
#include "support/faulty_file_port.hpp"

namespace {

constexpr std::size_t record_size = records::record_size;
constexpr std::size_t choice_bytes = 5;

int starting_directory = -1;
int scratch_directory = -1;
std::string scratch_path;

using file_bytes = std::string;

struct choices {
    std::uint8_t edit_record = 0;
    std::uint8_t field = 0;
    std::uint8_t delete_record = 0;
    std::uint8_t number_seed = 0;
    std::string typed_text;
    file_bytes file;
};

choices split_input(const std::uint8_t* data, std::size_t size) {
    std::array<std::uint8_t, choice_bytes> head{};
    std::copy_n(data, std::min(size, choice_bytes), head.begin());
    const std::size_t after_head = std::min(size, choice_bytes);
    const std::size_t text_length = std::min<std::size_t>(head[4], size - after_head);
    const auto* rest = reinterpret_cast<const char*>(data) + after_head;
    return choices{head[0],
                   head[1],
                   head[2],
                   head[3],
                   std::string(rest, text_length),
                   file_bytes(rest + text_length, size - after_head - text_length)};
}

void write_bytes(const char* path, std::string_view bytes) {
    const int descriptor = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (descriptor < 0 ||
        ::write(descriptor, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        fuzzing::fail("cannot write a file of the scratch directory");
    }
    ::close(descriptor);
}

file_bytes read_bytes(const char* path) {
    file_bytes bytes;
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        fuzzing::fail("a file of the scratch directory has gone");
    }
    std::array<char, 4096> block{};
    std::size_t got = 0;
    while ((got = std::fread(block.data(), 1, block.size(), file)) > 0) {
        bytes.append(block.data(), got);
    }
    std::fclose(file);
    return bytes;
}

void write_file(const file_bytes& bytes) {
    write_bytes("bol", bytes);
}

file_bytes read_file() {
    return read_bytes("bol");
}

std::size_t count_of(const file_bytes& bytes) {
    return bytes.size() / record_size;
}

std::string_view record_at(const file_bytes& bytes, std::size_t index) {
    return std::string_view(bytes).substr(index * record_size, record_size);
}

std::string_view tail_of(const file_bytes& bytes) {
    return std::string_view(bytes).substr(count_of(bytes) * record_size);
}

// The name as the sort must see it: a length byte above 100 reads as 100.
std::string_view name_of(std::string_view record) {
    const std::size_t length =
        std::min<std::size_t>(static_cast<unsigned char>(record[0]), records::full_name_max);
    return record.substr(1, length);
}

// What line entry keeps of a typed line.
std::string stored_text(std::string_view typed) {
    std::string text;
    for (const char byte : typed) {
        if (static_cast<unsigned char>(byte) >= 0x20 && text.size() < 126) {
            text.push_back(byte);
        }
    }
    return text;
}

void type_number(console::scripted_port& port, long long number) {
    port.type(std::to_string(number) + "\n");
}

void check(bool holds, const char* what) {
    if (!holds) {
        fuzzing::fail(what);
    }
}

void list_file(console::scripted_port& port, const file_bytes& before) {
    port.type("\n");
    operations::list_file();
    check(read_file() == before, "the listing changed bol");
}

// The screen a listing leaves when it starts on a fresh console.
console::screen_model listed(console::scripted_port& port) {
    const auto attached = console::attach(port);
    operations::list_rows(records::lock_kind::shared);
    records::close_file();
    return console::current_screen();
}

bool same_rows(const console::screen_model& left, const console::screen_model& right, int first,
               int last) {
    for (int row = first; row <= last; ++row) {
        for (int column = 1; column <= console::screen_columns; ++column) {
            if (!(left.at(column, row) == right.at(column, row))) {
                return false;
            }
        }
    }
    return true;
}

// The screen rows a record's listing row takes before the next one: its columns (the texts as
// long as their length bytes say, at most their fields) over 80, and the line end.
std::size_t rows_taken(std::string_view record) {
    const std::size_t name = std::min<std::size_t>(static_cast<unsigned char>(record[0]), 100);
    const std::size_t diagnosis =
        std::min<std::size_t>(static_cast<unsigned char>(record[101]), 50);
    return (std::max<std::size_t>(name, 32) + std::max<std::size_t>(diagnosis, 12) + 36) / 80 + 1;
}

// The last page of a file of more than eleven records shows, on rows 1 to 22, what the listing
// of those eleven records alone shows there, wherever no record takes more than two rows (a
// page cuts such a record at the end of its second row).
void compare_listings(console::scripted_port& port, const file_bytes& before) {
    const std::size_t count = count_of(before);
    if (count <= 11) {
        return;
    }
    file_bytes last_eleven;
    for (std::size_t index = count - 11; index < count; ++index) {
        if (rows_taken(record_at(before, index)) > 2) {
            return;
        }
        last_eleven += record_at(before, index);
    }
    const console::screen_model page = listed(port);
    write_file(last_eleven);
    const console::screen_model alone = listed(port);
    write_file(before);
    check(same_rows(page, alone, 1, 22),
          "the last page differs from the listing of its eleven records");
}

// Whole records in stable name order (std::string_view compares bytes as unsigned, shorter
// prefix first); the partial tail stays where it is.
file_bytes sorted(const file_bytes& before) {
    std::vector<std::string_view> all;
    for (std::size_t i = 0; i < count_of(before); ++i) {
        all.push_back(record_at(before, i));
    }
    std::stable_sort(all.begin(), all.end(), [](std::string_view left, std::string_view right) {
        return name_of(left) < name_of(right);
    });
    file_bytes after;
    for (const std::string_view record : all) {
        after += record;
    }
    return after += tail_of(before);
}

void sort_by_name(console::scripted_port& port, const file_bytes& before) {
    port.type("\n");
    operations::sort_by_name();
    check(read_file() == sorted(before), "the sort did not give the records in stable name order");
}

void store_text(std::string& record, std::size_t offset, std::size_t maximum,
                std::string_view text) {
    const std::size_t length = std::min(text.size(), maximum);
    record[offset] = static_cast<char>(length);
    record.replace(offset + 1, maximum,
                   std::string(text.substr(0, length)) + std::string(maximum - length, '\0'));
}

// The record after field `field` got `typed` (for a text) or `number` (for a year or district).
std::string edited(std::string record, int field, std::string_view typed, long long number) {
    switch (field) {
        case 1:
            store_text(record, records::full_name_offset, records::full_name_max,
                       stored_text(typed));
            break;
        case 2:
            record[records::birth_year_offset] = static_cast<char>(number & 0xFF);
            record[records::birth_year_offset + 1] = static_cast<char>((number >> 8) & 0xFF);
            break;
        case 3:
            record[records::district_offset] = static_cast<char>(number & 0xFF);
            break;
        default:
            store_text(record, records::diagnosis_offset, records::diagnosis_max,
                       stored_text(typed));
            break;
    }
    return record;
}

void edit_record(console::scripted_port& port, const file_bytes& before, const choices& input) {
    const std::size_t count = count_of(before);
    const int field = input.field % 6;  // 0 and 5 name no field
    const bool changes = field >= 1 && field <= 4;
    if (changes && count == 0) {
        return;  // any record number would be past the end: a run-time error stop
    }
    const long long number =
        changes ? input.edit_record % count + 1 : static_cast<long long>(input.edit_record) - 64;
    // Years and districts over the whole int32 range, so the low bits are what is kept.
    const long long value =
        (static_cast<long long>(input.number_seed) * 2654435761LL) % 4294967296LL - 2147483648LL;
    type_number(port, number);
    type_number(port, field);
    if (field == 1 || field == 4) {
        fuzzing::type_characters(port, input.typed_text);
        port.type("\n");
    } else if (changes) {
        type_number(port, value);
    }
    port.type("\n");
    operations::edit_record();

    file_bytes expected = before;
    if (changes) {
        const std::size_t index = static_cast<std::size_t>(number - 1);
        expected.replace(
            index * record_size, record_size,
            edited(std::string(record_at(before, index)), field, input.typed_text, value));
    }
    check(read_file() == expected, "editing changed more than the chosen field, or not that");
    check(!port.keys_left(), "editing read fewer answers than expected");
}

void delete_record(console::scripted_port& port, const file_bytes& before, const choices& input) {
    const std::size_t count = count_of(before);
    const bool names_record = (input.delete_record & 0x80) == 0 && count > 0;
    long long number = 0;
    if (names_record) {
        number = input.delete_record % count + 1;
    } else {
        // 0, a negative number, or one past the end: nothing to delete.
        const int pick = input.delete_record % 3;
        number = pick == 0   ? 0
                 : pick == 1 ? -static_cast<long long>(input.delete_record)
                             : count + 1;
    }
    type_number(port, number);
    port.type("\n");
    operations::delete_record();

    file_bytes expected = before;
    if (names_record) {
        // The records behind move up one place; the file ends behind the last whole record, so
        // a partial tail goes too.
        expected.erase(static_cast<std::size_t>(number - 1) * record_size, record_size);
        expected.resize((count - 1) * record_size);
    }
    check(read_file() == expected, "deleting did not remove exactly the chosen record");
}

records::injected_fault fault_from(const choices& input) {
    using kind = records::injected_fault::kind;
    struct failure {
        kind how;
        int error;
    };
    constexpr std::array<failure, 5> failures{{{kind::error, EIO},
                                               {kind::error, ENOSPC},
                                               {kind::error, EROFS},
                                               {kind::error, EACCES},
                                               {kind::short_count, 0}}};
    const failure chosen = failures[input.edit_record % failures.size()];
    return {static_cast<std::size_t>(input.number_seed % 32) + 1, chosen.how, chosen.error};
}

// Removes what a failed sort may leave beside "bol" (its new file, when removing it failed).
void remove_new_files() {
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
        if (entry.path().filename() != "bol") {
            std::filesystem::remove(entry.path());
        }
    }
}

// A number that differs between inputs that differ anywhere (FNV-1a).
std::uint32_t spread_of(const std::uint8_t* data, std::size_t size) {
    std::uint32_t hash = 2166136261u;
    for (std::size_t i = 0; i < size; ++i) {
        hash = (hash ^ data[i]) * 16777619u;
    }
    return hash;
}

[[noreturn]] void run_failing(const choices& input, bool sorting) {
    stop::set_cleanup(nullptr);  // a stop now ends the child with its code, as in the program
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(quiet, STDOUT_FILENO);  // the run-time error reports would drown the fuzzer's own
    records::faulty_file_port files;
    const records::files_in_force in_force(files);
    console::scripted_port& port = fuzzing::scripted_port();
    port.discard_pending_keys();
    const auto attached = console::attach(port);
    if (sorting) {
        port.type("\n");
    } else {
        type_number(port, 1);
        port.type("\n");
    }
    files.inject(fault_from(input));
    if (sorting) {
        operations::sort_by_name();
    } else {
        operations::delete_record();
    }
    std::_Exit(0);
}

// The failing run's input, for the child: a file of the scratch directory named by this variable.
constexpr const char* failing_input_variable = "REGISTRATURA_FUZZ_FAILING_INPUT";
constexpr const char* failing_input_file = "failing-input";
constexpr int exec_failed = 127;

bool sorts_when_failing(const choices& input) {
    return (input.delete_record & 1) == 0 || count_of(input.file) == 0;
}

// The child is this program started anew, not a fork of the fuzzer: a fork copies the locks that
// the fuzzer's other threads (its own, a file being closed in the background) hold at that
// moment, and a child that needs one of them, as any thread start does, waits forever.
void fail_one_call(const choices& input, std::string_view raw_input) {
    write_file(input.file);
    write_bytes(failing_input_file, raw_input);
    std::vector<std::string> environment_texts;
    for (char** each = environ; *each != nullptr; ++each) {
        environment_texts.emplace_back(*each);
    }
    environment_texts.push_back(std::string(failing_input_variable) + "=" + failing_input_file);
    std::vector<char*> environment;
    for (std::string& text : environment_texts) {
        environment.push_back(text.data());
    }
    environment.push_back(nullptr);
    char name[] = "fuzz_record_file";
    char* arguments[] = {name, nullptr};
    const pid_t child = ::fork();
    if (child == 0) {
        ::execve("/proc/self/exe", arguments, environment.data());
        std::_Exit(exec_failed);
    }
    int status = 0;
    pid_t waited = -1;
    if (child > 0) {
        do {
            waited = ::waitpid(child, &status, 0);
        } while (waited < 0 && errno == EINTR);  // the fuzzer's own timer interrupts the wait
    }
    check(waited == child, "cannot run the failing child");
    check(!WIFEXITED(status) || WEXITSTATUS(status) != exec_failed,
          "cannot start the failing child");
    check(WIFEXITED(status), "an operation crashed on a failing file call");
    if (sorts_when_failing(input)) {
        const file_bytes after = read_file();
        check(after == input.file || after == sorted(input.file),
              "a failing sort left bol neither as it was nor sorted");
    }
    remove_new_files();
}

// In the child: the input's failing run, in the scratch directory the fuzzer left it in.
[[noreturn]] void run_failing_input(const char* path) {
    const file_bytes raw = read_bytes(path);
    const choices input =
        split_input(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size());
    run_failing(input, sorts_when_failing(input));
}

void leave_scratch_directory() {
    if (::fchdir(starting_directory) != 0) {
        fuzzing::fail("cannot return to the starting directory");
    }
}

void remove_scratch_directory() {
    ::unlink((scratch_path + "/bol").c_str());
    ::rmdir(scratch_path.c_str());
}

// A crash inside an input happens in the scratch directory; an absolute artifact prefix keeps
// crash files where libFuzzer would otherwise put them.
void add_artifact_prefix(int* argc, char*** argv) {
    for (int i = 1; i < *argc; ++i) {
        if (std::strncmp((*argv)[i], "-artifact_prefix=", 17) == 0) {
            return;
        }
    }
    static std::vector<char*> arguments;
    static std::string prefix;
    std::array<char, 4096> here{};
    if (::getcwd(here.data(), here.size()) == nullptr) {
        return;
    }
    prefix = std::string("-artifact_prefix=") + here.data() + "/";
    arguments.assign(*argv, *argv + *argc);
    arguments.push_back(prefix.data());
    arguments.push_back(nullptr);
    *argc += 1;
    *argv = arguments.data();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    if (const char* failing_input = std::getenv(failing_input_variable)) {
        run_failing_input(failing_input);
    }
    fuzzing::treat_program_stop_as_crash();
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/registratura-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        fuzzing::fail("cannot make a scratch directory");
    }
    scratch_path = pattern;
    starting_directory = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    scratch_directory = ::open(scratch_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (starting_directory < 0 || scratch_directory < 0) {
        fuzzing::fail("cannot open the working directories");
    }
    std::atexit(remove_scratch_directory);
    add_artifact_prefix(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const choices input = split_input(data, size);
    if (::fchdir(scratch_directory) != 0) {
        fuzzing::fail("cannot enter the scratch directory");
    }
    console::scripted_port& port = fuzzing::scripted_port();
    port.discard_pending_keys();
    const auto attached = console::attach(port);

    write_file(input.file);
    compare_listings(port, input.file);
    list_file(port, input.file);
    sort_by_name(port, input.file);
    const file_bytes after_sort = read_file();
    edit_record(port, after_sort, input);
    delete_record(port, read_file(), input);
    check(!port.keys_left(), "an operation read fewer answers than expected");
    // A child process per input is costly, so one input in sixteen takes this path.
    if (spread_of(data, size) % 16 == 0) {
        fail_one_call(input, std::string_view(reinterpret_cast<const char*>(data), size));
    }

    leave_scratch_directory();
    return 0;
}
