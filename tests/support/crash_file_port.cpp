/*
 * Stands between the code under test and the real file system and models what a power cut could
 * leave on disk. begin() numbers and logs a call and may cut or fail it; the call then goes to
 * posix_files(), and writes, truncations and name changes in watched directories join one ordered
 * list of unsynced changes. Syncing a file or a directory folds its own changes into the synced
 * state. At a cut the handler receives the image; loss_choices lists what may be lost,
 * surviving_state works out one outcome and write_disk_state puts it on the real disk.
 */
#include "support/crash_file_port.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <stdexcept>

namespace records {
namespace {

namespace fs = std::filesystem;
using change_kind = unsynced_change::kind;
using choice_kind = kept_changes::kind;

// The port's own bookkeeping went wrong: no test result could be trusted after it.
[[noreturn]] void model_fault(const std::string& what) {
    std::fprintf(stderr, "crash_file_port: %s\n", what.c_str());
    // Aborting, unlike throwing, cannot be caught and turned into an ordinary failure by the code
    // in between.
    std::abort();
}

// --- The image as bytes: numbers little-endian, texts with their lengths before them.

void put_number(std::string& to, std::uint64_t number) {
    for (int i = 0; i < 8; ++i) {
        to.push_back(static_cast<char>(number >> (8 * i)));
    }
}

void put_text(std::string& to, std::string_view text) {
    put_number(to, text.size());
    to.append(text);
}

// Reads values from the front of a view, in the order serialised() wrote them. It does not own the
// bytes, so they must outlive the reader; the texts it returns are copies.
class image_reader {
  public:
    explicit image_reader(std::string_view bytes) noexcept : left_(bytes) {}

    std::uint64_t number() {
        const std::string_view bytes = take(8);
        std::uint64_t number = 0;
        for (int i = 0; i < 8; ++i) {
            // Going through unsigned char keeps a byte such as 0xFF from being taken as a negative
            // number where char is signed.
            number |= std::uint64_t{static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)])}
                      << (8 * i);
        }
        return number;
    }
    std::string text() { return std::string(take(static_cast<std::size_t>(number()))); }
    bool done() const noexcept { return left_.empty(); }

  private:
    std::string_view take(std::size_t size) {
        // The length may come from damaged bytes, so it is checked before anything is taken or
        // copied.
        if (size > left_.size()) {
            throw std::runtime_error("a crash image cut short");
        }
        const std::string_view taken = left_.substr(0, size);
        left_.remove_prefix(size);
        return taken;
    }

    std::string_view left_;
};

// --- What survives a cut.

enum class fate { dropped, kept, torn };

// Gives one fate for each unsynced change, in list order. All start as dropped, and the case only
// marks what survives.
std::vector<fate> fates_of(const crash_image& image, const kept_changes& kept) {
    const std::size_t count = image.unsynced.size();
    std::vector<fate> fates(count, fate::dropped);
    switch (kept.how) {
        case choice_kind::none:
            break;
        case choice_kind::all:
            std::fill(fates.begin(), fates.end(), fate::kept);
            break;
        case choice_kind::prefix:
            // A count past the end of the list keeps everything instead of writing beyond it.
            std::fill_n(fates.begin(), std::min(kept.count, count), fate::kept);
            break;
        case choice_kind::random_subset: {
            // The standard fixes the sequence of mt19937, so a seed picks the same subset on every
            // run and platform.
            std::mt19937 die(kept.seed);
            const auto names = static_cast<std::uint32_t>(std::count_if(
                image.unsynced.begin(), image.unsynced.end(),
                [](const unsynced_change& c) { return c.what == change_kind::names; }));
            // Name changes survive only as a leading run, while writes and truncations each get a
            // toss of their own. With 3 name changes the draw is 0 to 3; a draw of 2 keeps the
            // first two and drops the third. With none, the modulus is 1 and the draw 0.
            const std::uint32_t names_kept = die() % (names + 1);
            std::uint32_t names_seen = 0;
            for (std::size_t i = 0; i < count; ++i) {
                const bool keep = image.unsynced[i].what == change_kind::names
                                      ? names_seen++ < names_kept
                                      : (die() & 1u) != 0;
                fates[i] = keep ? fate::kept : fate::dropped;
            }
            break;
        }
        case choice_kind::torn_write:
            // Only a write has bytes to cut, so an index past the list or of another kind is a
            // mistake of the caller.
            if (kept.count >= count || image.unsynced[kept.count].what != change_kind::write) {
                throw std::invalid_argument("a torn write that is no write");
            }
            // Either the earlier changes reached the disk before the torn one, or the torn write
            // is all that did. Later changes are dropped in both cases.
            if (!kept.alone) {
                std::fill_n(fates.begin(), kept.count, fate::kept);
            }
            fates[kept.count] = fate::torn;
            break;
    }
    return fates;
}

// Bytes from .. to of a write of `bytes` at `offset`, the file grown to the write's `end`.
void put_bytes(std::string& file, std::int64_t offset, std::string_view bytes, std::size_t from,
               std::size_t to, std::size_t end) {
    const auto at = static_cast<std::size_t>(offset);
    // `end` is separate from `to` and `from` so that a write whose tail alone survived still grows
    // the file to full length. Writing "abcd" at 2 into a 2-byte file with from 2 gives 6 bytes:
    // the old two, two zeros, then "cd".
    if (file.size() < at + end) {
        file.resize(at + end, '\0');
    }
    std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(from),
              bytes.begin() + static_cast<std::ptrdiff_t>(to),
              file.begin() + static_cast<std::ptrdiff_t>(at + from));
}

// Plays one surviving change onto `contents` and `names`. Only a write looks at `how`; a
// truncation or a name change is applied whole. The caller must leave out dropped changes and keep
// list order, since later changes build on earlier ones.
void apply(const unsynced_change& change, fate how, const kept_changes& kept,
           std::map<std::uint64_t, std::string>& contents,
           std::map<std::string, std::map<std::string, std::uint64_t>>& names) {
    switch (change.what) {
        case change_kind::write: {
            const std::size_t size = change.bytes.size();
            std::string& file = contents[change.file];
            if (how == fate::kept) {
                put_bytes(file, change.offset, change.bytes, 0, size, size);
            } else if (kept.tail_kept) {
                // The file reaches its full new length and the bytes before cut_at keep what they
                // held, or are zero in the part that is new.
                put_bytes(file, change.offset, change.bytes, kept.cut_at, size, size);
            } else {
                // The file grows no further than the cut, as if the rest had never been sent.
                put_bytes(file, change.offset, change.bytes, 0, kept.cut_at, kept.cut_at);
            }
            break;
        }
        case change_kind::truncate:
            // For a truncation `offset` is the new length; a longer one fills the file with zeros.
            contents[change.file].resize(static_cast<std::size_t>(change.offset), '\0');
            break;
        case change_kind::names: {
            std::map<std::string, std::uint64_t>& directory = names[change.directory];
            // The entries of one change are applied together, so a rename within a directory is
            // never half done. An entry without a file takes the name away, and erasing an absent
            // name does nothing.
            for (const auto& [name, file] : change.entries) {
                if (file) {
                    directory[name] = *file;
                } else {
                    directory.erase(name);
                }
            }
            break;
        }
    }
}

// The first and the last byte of `write` that differ from what `file` holds there (bytes past
// its end differ), or nothing when the write changes no byte.
std::optional<std::pair<std::size_t, std::size_t>> changed_bytes(const std::string& file,
                                                                 const unsynced_change& write) {
    std::optional<std::pair<std::size_t, std::size_t>> changed;
    const auto at = static_cast<std::size_t>(write.offset);
    for (std::size_t i = 0; i < write.bytes.size(); ++i) {
        if (at + i >= file.size() || file[at + i] != write.bytes[i]) {
            // The first index sticks and the last one moves on: "aXcY" over "abcd" gives 1 and 3.
            changed = std::pair(changed ? changed->first : i, i);
        }
    }
    return changed;
}

std::string contents_of(const fs::path& path) {
    // Opening at the end makes tellg() give the size, and the seek below goes back to read it all.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    std::string contents(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    if (!in.read(contents.data(), static_cast<std::streamsize>(contents.size()))) {
        throw std::runtime_error("cannot read " + path.string());
    }
    return contents;
}

bool is_file_entry(const fs::directory_entry& entry) {
    return !entry.is_directory();  // a symbolic link to a directory is an entry too
}

file_identity identity_of(const fs::path& path) {
    struct stat found {};
    // lstat looks at a symbolic link itself, not at the file it points to, in keeping with
    // is_file_entry.
    if (::lstat(path.c_str(), &found) != 0) {
        throw std::runtime_error("cannot look at " + path.string());
    }
    return {static_cast<std::uint64_t>(found.st_dev), static_cast<std::uint64_t>(found.st_ino)};
}

// Makes a path comparable as text: absolute, without "." or "..", and without a slash at the end,
// except for "/" itself. It works on the text alone and resolves no symbolic links.
std::string normal(const std::string& path) {
    fs::path full(path);
    if (full.is_relative()) {
        full = fs::current_path() / full;
    }
    std::string text = full.lexically_normal().string();
    while (text.size() > 1 && text.ends_with('/')) {
        text.pop_back();
    }
    return text;
}

}  // namespace

// --- crash_image

std::string crash_image::serialised() const {
    // Every list has its length in front, and parse must read the same fields in the same order.
    // The maps are sorted, so equal images give equal bytes.
    std::string bytes;
    put_number(bytes, identities.size());
    for (const auto& [file, identity] : identities) {
        put_number(bytes, file);
        put_number(bytes, identity.device);
        put_number(bytes, identity.inode);
    }
    put_number(bytes, synced_contents.size());
    for (const auto& [file, contents] : synced_contents) {
        put_number(bytes, file);
        put_text(bytes, contents);
    }
    put_number(bytes, synced_names.size());
    for (const auto& [directory, entries] : synced_names) {
        put_text(bytes, directory);
        put_number(bytes, entries.size());
        for (const auto& [name, file] : entries) {
            put_text(bytes, name);
            put_number(bytes, file);
        }
    }
    put_number(bytes, unsynced.size());
    for (const unsynced_change& change : unsynced) {
        put_number(bytes, static_cast<std::uint64_t>(change.what));
        put_number(bytes, change.file);
        put_number(bytes, static_cast<std::uint64_t>(change.offset));
        put_text(bytes, change.bytes);
        put_text(bytes, change.directory);
        put_number(bytes, change.entries.size());
        for (const auto& [name, file] : change.entries) {
            put_text(bytes, name);
            // The flag tells a name that was taken away from one that names a file; the number
            // after it is written in both cases, so each entry has the same shape.
            put_number(bytes, file ? 1 : 0);
            put_number(bytes, file.value_or(0));
        }
    }
    return bytes;
}

crash_image crash_image::parse(std::string_view bytes) {
    image_reader in(bytes);
    crash_image image;
    for (std::uint64_t files = in.number(); files > 0; --files) {
        const std::uint64_t file = in.number();
        file_identity& identity = image.identities[file];
        identity.device = in.number();
        identity.inode = in.number();
    }
    for (std::uint64_t files = in.number(); files > 0; --files) {
        // Read into a variable first, because in an assignment the right side is evaluated before
        // the left, which would swap the number and the text.
        const std::uint64_t file = in.number();
        image.synced_contents[file] = in.text();
    }
    for (std::uint64_t directories = in.number(); directories > 0; --directories) {
        std::map<std::string, std::uint64_t>& entries = image.synced_names[in.text()];
        for (std::uint64_t names = in.number(); names > 0; --names) {
            std::string name = in.text();
            entries[name] = in.number();
        }
    }
    for (std::uint64_t changes = in.number(); changes > 0; --changes) {
        unsynced_change change;
        const std::uint64_t what = in.number();
        // Checked before the cast, with `names` as the highest value allowed, so no change gets a
        // kind that the switches do not handle.
        if (what > static_cast<std::uint64_t>(change_kind::names)) {
            throw std::runtime_error("a crash image with a change of no known kind");
        }
        change.what = static_cast<change_kind>(what);
        change.file = in.number();
        change.offset = static_cast<std::int64_t>(in.number());
        change.bytes = in.text();
        change.directory = in.text();
        for (std::uint64_t entries = in.number(); entries > 0; --entries) {
            // Three separate statements, because the order in which function arguments are
            // evaluated is not fixed. The file number is read even when the flag is 0, to stay in
            // step with the writer.
            std::string name = in.text();
            const bool names_a_file = in.number() != 0;
            const std::uint64_t file = in.number();
            change.entries.emplace_back(std::move(name),
                                        names_a_file ? std::optional(file) : std::nullopt);
        }
        image.unsynced.push_back(std::move(change));
    }
    // Bytes left over mean that reader and writer disagree about the layout, so the image is
    // refused.
    if (!in.done()) {
        throw std::runtime_error("a crash image with bytes behind it");
    }
    return image;
}

// --- kept_changes

std::string kept_changes::description() const {
    switch (how) {
        case choice_kind::none:
            return "no unsynced change kept";
        case choice_kind::all:
            return "every unsynced change kept";
        case choice_kind::prefix:
            return "the first " + std::to_string(count) + " unsynced changes kept";
        case choice_kind::random_subset:
            return "the unsynced changes of seed " + std::to_string(seed) + " kept";
        case choice_kind::torn_write:
            // The number is the index in the unsynced list, counted from 0.
            return std::string(alone ? "no other change kept, " : "the changes before it kept, ") +
                   "change " + std::to_string(count) + " (a write) cut at byte " +
                   std::to_string(cut_at) + (tail_kept ? ", its tail kept" : ", its head kept");
    }
    // Reached only by a value outside the enumeration.
    return "?";
}

// Lists the outcomes to try for one image, simplest first. Three changes and two seeds give none,
// all, the prefixes 1 and 2 and two random subsets, followed by the torn writes. With nothing
// unsynced there is a single outcome.
std::vector<kept_changes> loss_choices(const crash_image& image,
                                       std::span<const std::uint32_t> seeds) {
    const std::size_t count = image.unsynced.size();
    std::vector<kept_changes> choices{{choice_kind::none}};
    if (count == 0) {
        return choices;
    }
    choices.push_back({choice_kind::all});
    // Prefix 0 would repeat "none" and prefix `count` would repeat "all".
    for (std::size_t prefix = 1; prefix < count; ++prefix) {
        choices.push_back({choice_kind::prefix, prefix});
    }
    // A subset of a single change is again none or all.
    if (count > 1) {
        for (const std::uint32_t seed : seeds) {
            choices.push_back({choice_kind::random_subset, 0, seed});
        }
    }
    // Each file as it stands before each write, every change before it kept: where the write
    // changes the file is where a tear shows.
    std::map<std::uint64_t, std::string> contents = image.synced_contents;
    // apply needs somewhere to put names, though tears depend on contents alone.
    std::map<std::string, std::map<std::string, std::uint64_t>> unused_names;
    for (std::size_t index = 0; index < count; ++index) {
        const unsynced_change& change = image.unsynced[index];
        const std::size_t size = change.bytes.size();
        // A write of one byte cannot be cut in two.
        if (change.what == change_kind::write && size >= 2) {
            // Cuts near both ends and in the middle, then around the bytes that really change. For
            // 100 bytes of which 40 to 59 differ, these are 1, 50 and 99, then 41, 50 and 59; the
            // set drops the repeat. At 41 the head holds just one changed byte, at 59 it lacks
            // just the last.
            std::set<std::size_t> cuts{1, size / 2, size - 1};
            if (const auto changed = changed_bytes(contents[change.file], change)) {
                cuts.insert({changed->first + 1, (changed->first + changed->second + 1) / 2,
                             changed->second});
            }
            for (const std::size_t cut : cuts) {
                // A change in the first or last byte alone can yield a cut at 0 or at `size`,
                // which would tear nothing.
                if (cut == 0 || cut >= size) {
                    continue;
                }
                // Each cut gives four outcomes: head or tail kept, with or without the changes
                // before it. The five cuts of the example above make 20.
                for (const bool alone : {false, true}) {
                    for (const bool tail : {false, true}) {
                        choices.push_back({choice_kind::torn_write, index, 0, cut, tail, alone});
                    }
                }
            }
        }
        // The next write is compared with the file as this change leaves it.
        apply(change, fate::kept, kept_changes{}, contents, unused_names);
    }
    return choices;
}

// Works on copies of the synced state, so one image can be played out under many choices. The
// surviving changes are applied in the order they were made.
disk_state surviving_state(const crash_image& image, const kept_changes& kept) {
    const std::vector<fate> fates = fates_of(image, kept);
    std::map<std::uint64_t, std::string> contents = image.synced_contents;
    std::map<std::string, std::map<std::string, std::uint64_t>> names = image.synced_names;
    for (std::size_t i = 0; i < fates.size(); ++i) {
        if (fates[i] != fate::dropped) {
            apply(image.unsynced[i], fates[i], kept, contents, names);
        }
    }
    disk_state state;
    for (const auto& [directory, entries] : names) {
        std::map<std::string, surviving_file>& files = state[directory];
        for (const auto& [name, file] : entries) {
            const auto identity = image.identities.find(file);
            // Names and bytes survive independently: a new file whose name was kept but whose
            // writes were dropped comes out empty.
            files[name] = {contents[file],
                           identity != image.identities.end() ? identity->second : file_identity{}};
        }
    }
    return state;
}

void write_disk_state(const disk_state& state) {
    for (const auto& [directory, files] : state) {
        // Every file there now is held under a name of its own, to be given back its name.
        std::map<std::pair<std::uint64_t, std::uint64_t>, fs::path> held;
        // The list is complete before the first rename, since an iterator may or may not show
        // entries renamed while it runs.
        std::vector<fs::path> present;
        for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
            if (is_file_entry(entry)) {
                present.push_back(entry.path());
            }
        }
        for (std::size_t i = 0; i < present.size(); ++i) {
            // Moving every file aside first frees all names, so two files that trade names cannot
            // overwrite each other.
            const fs::path holding = fs::path(directory) / ("~held-" + std::to_string(i));
            fs::rename(present[i], holding);
            const file_identity identity = identity_of(holding);
            held[{identity.device, identity.inode}] = holding;
        }
        std::map<std::pair<std::uint64_t, std::uint64_t>, fs::path> placed;
        for (const auto& [name, file] : files) {
            const fs::path path = fs::path(directory) / name;
            const std::pair key{file.identity.device, file.identity.inode};
            // An identity already placed means a second name for the same file, so it becomes a
            // hard link and not a copy.
            if (const auto again = placed.find(key); again != placed.end()) {
                fs::create_hard_link(again->second, path);
            } else if (const auto holding = held.find(key); holding != held.end()) {
                // Renaming the held file keeps its inode, so code that compares file identities
                // after the cut meets the same file. It leaves `held`, or the loop at the end
                // would delete it.
                fs::rename(holding->second, path);
                placed[key] = path;
                held.erase(holding);
            }
            // Written over where it stands, so the file stays the same file.
            std::fstream out(path,
                             std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
            if (!out.is_open()) {
                out.open(path, std::ios::binary | std::ios::out | std::ios::trunc);
            }
            out.write(file.contents.data(), static_cast<std::streamsize>(file.contents.size()));
            // Flushing here brings out a write error that the destructor would swallow.
            if (!out.flush()) {
                throw std::runtime_error("cannot write " + name + " in " + directory);
            }
        }
        // What is still held has no name in the surviving state.
        for (const auto& [identity, holding] : held) {
            fs::remove(holding);
        }
    }
}

std::map<std::string, std::string> files_in(const std::string& directory) {
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
        if (is_file_entry(entry)) {
            files[entry.path().filename().string()] = contents_of(entry.path());
        }
    }
    return files;
}

// --- crash_file_port

crash_file_port::crash_file_port(const std::vector<std::string>& directories) {
    for (const std::string& directory : directories) {
        // Watched directories are kept as resolved absolute paths. Later paths are compared with
        // this text, so one that reaches the directory through a symbolic link does not count as
        // watched.
        const std::string watched = fs::canonical(directory).string();
        directories_.push_back(watched);
        std::map<std::string, std::uint64_t>& names = disk_.synced_names[watched];
        for (const fs::directory_entry& entry : fs::directory_iterator(watched)) {
            if (!entry.is_regular_file()) {
                continue;
            }
            struct stat found {};
            if (::stat(entry.path().c_str(), &found) != 0) {
                model_fault("cannot look at " + entry.path().string());
            }
            // Files go by the port's own number and not by inode, so a file keeps its number
            // through renames, and an inode used again cannot mix a new file with a removed one.
            const std::uint64_t file = next_file_++;
            disk_.identities[file] = {static_cast<std::uint64_t>(found.st_dev),
                                      static_cast<std::uint64_t>(found.st_ino)};
            disk_.synced_contents[file] = contents_of(entry.path());
            names[entry.path().filename().string()] = file;
        }
        // What programs see and what would survive start out equal, and part with the first
        // unsynced name change.
        live_names_[watched] = names;
    }
}

void crash_file_port::on_cut(cut_handler cut) {
    cut_ = std::move(cut);
}

void crash_file_port::cut_at(std::size_t call_number) noexcept {
    // Calls count from 1, and 0 means no cut. The number counts from the creation of the port, so
    // a number already passed never matches.
    cut_call_ = call_number;
}

// The handler has to end the process. If it returned, the code under test would go on running
// after its power was cut.
void crash_file_port::cut_now() {
    if (cut_) {
        cut_(disk_);
    }
    model_fault("the cut did not end the process");
}

void crash_file_port::fail_from(std::size_t call_number, int error) noexcept {
    // From this call on every numbered call fails, not just one, like a device that has gone away.
    // 0 turns this off.
    dead_from_ = call_number;
    dead_error_ = error;
}

// Comes before the real call, so a cut at call 3 leaves the effects of calls 1 and 2 only. Returns
// 0 to go on, or the error with which the caller must fail.
int crash_file_port::begin(std::string_view call, std::string_view about) {
    std::string seen(call);
    if (!about.empty()) {
        seen.append(" ").append(about);
    }
    // Logged before the checks, so that the size of the log is the number of this call. An entry
    // reads like "write_at bol".
    calls_.push_back(std::move(seen));
    if (cut_call_ != 0 && calls_.size() == cut_call_) {
        cut_now();
    }
    return dead_from_ != 0 && calls_.size() >= dead_from_ ? dead_error_ : 0;
}

std::string crash_file_port::about(int descriptor) const {
    if (const auto file = open_files_.find(descriptor); file != open_files_.end()) {
        for (const auto& [directory, names] : live_names_) {
            for (const auto& [name, named] : names) {
                // The name is looked up afresh each time, so the log follows a rename. A file
                // removed while open has no name left.
                if (named == file->second) {
                    return name;
                }
            }
        }
        return "(a file without a name)";
    }
    if (open_directories_.contains(descriptor)) {
        return "(the directory)";
    }
    // A descriptor the port does not track is logged by its call alone.
    return {};
}

std::optional<crash_file_port::place> crash_file_port::watched_place(
    const std::string& path) const {
    // Only direct children count: a file in a subdirectory of a watched directory is not watched.
    const fs::path full = normal(path);
    const std::string directory = full.parent_path().string();
    if (!full.has_filename() ||
        std::find(directories_.begin(), directories_.end(), directory) == directories_.end()) {
        return std::nullopt;
    }
    return place{directory, full.filename().string()};
}

std::optional<std::string> crash_file_port::watched_directory(const std::string& path) const {
    const std::string full = normal(path);
    if (std::find(directories_.begin(), directories_.end(), full) == directories_.end()) {
        return std::nullopt;
    }
    return full;
}

// The entries form one change, so a cut keeps or loses them together.
void crash_file_port::add_names(
    std::string directory,
    std::vector<std::pair<std::string, std::optional<std::uint64_t>>> entries) {
    unsynced_change change;
    change.what = change_kind::names;
    change.directory = std::move(directory);
    change.entries = std::move(entries);
    disk_.unsynced.push_back(std::move(change));
}

// A file that came into a watched directory without the port seeing it: as it is now, synced.
std::uint64_t crash_file_port::adopt(const place& where, int descriptor) {
    file_status found;
    // Goes straight to posix_files(), so the port's own look at the file is not counted as a call
    // and cannot be cut or failed.
    if (posix_files().status(descriptor, found).failed()) {
        model_fault("cannot look at " + where.name);
    }
    std::string contents(static_cast<std::size_t>(found.size), '\0');
    const call_result got = posix_files().read_at(descriptor, contents.data(), contents.size(), 0);
    if (got.failed()) {
        model_fault("cannot read " + where.name);
    }
    // The file may have become shorter since its size was taken.
    contents.resize(static_cast<std::size_t>(got.value));
    const std::uint64_t file = next_file_++;
    // Put straight into the synced state with no unsynced change, so no cut can lose the file.
    disk_.synced_contents[file] = std::move(contents);
    disk_.synced_names[where.directory][where.name] = file;
    return file;
}

void crash_file_port::note_open(const std::string& path, int flags, int descriptor, bool existed) {
    const std::optional<place> where = watched_place(path);
    file_status found;
    // Descriptors outside the watched directories, or of something that is not a regular file,
    // work as usual but leave the model alone.
    if (!where || posix_files().status(descriptor, found).failed() || !found.is_regular()) {
        return;
    }
    std::map<std::string, std::uint64_t>& names = live_names_[where->directory];
    const auto named = names.find(where->name);
    std::uint64_t file = 0;
    if (named != names.end()) {
        file = named->second;
        // Another inode under a known name means that the file was replaced without a call to the
        // port, and the contents kept for it would be wrong.
        if (disk_.identities[file] != file_identity{found.device, found.inode}) {
            model_fault(where->name + " is not the file the port took it for");
        }
    } else if (existed) {
        file = adopt(*where, descriptor);
        names[where->name] = file;
    } else {
        // A new file counts as synced but empty, while its name waits in the unsynced list: until
        // the directory is synced, a cut may leave no trace of it.
        file = next_file_++;
        disk_.synced_contents[file] = {};
        names[where->name] = file;
        add_names(where->directory, {{where->name, file}});
    }
    disk_.identities[file] = {found.device, found.inode};
    // A file just created is empty already, so only one that existed has something to cut.
    if ((flags & O_TRUNC) != 0 && existed) {
        unsynced_change cut;
        cut.what = change_kind::truncate;
        cut.file = file;
        cut.offset = 0;
        disk_.unsynced.push_back(std::move(cut));
    }
    open_files_[descriptor] = file;
}

// Folds the writes and truncations of one file, in order, into its synced contents. Its name is
// not among them: a new file that was written and synced can still vanish until its directory is
// synced.
void crash_file_port::sync_file(std::uint64_t file) {
    std::map<std::string, std::map<std::string, std::uint64_t>> unused_names;
    std::map<std::uint64_t, std::string> contents{{file, disk_.synced_contents[file]}};
    std::vector<unsynced_change> left;
    for (unsynced_change& change : disk_.unsynced) {
        if (change.what != change_kind::names && change.file == file) {
            apply(change, fate::kept, kept_changes{}, contents, unused_names);
        } else {
            // Changes of other files and of names stay unsynced, in their old order.
            left.push_back(std::move(change));
        }
    }
    disk_.synced_contents[file] = std::move(contents[file]);
    disk_.unsynced = std::move(left);
}

// The counterpart of sync_file: it settles the names in one directory and no contents, so a name
// can outlast the bytes behind it.
void crash_file_port::sync_directory(const std::string& directory) {
    std::map<std::uint64_t, std::string> unused_contents;
    std::vector<unsynced_change> left;
    for (unsynced_change& change : disk_.unsynced) {
        if (change.what == change_kind::names && change.directory == directory) {
            apply(change, fate::kept, kept_changes{}, unused_contents, disk_.synced_names);
        } else {
            left.push_back(std::move(change));
        }
    }
    disk_.unsynced = std::move(left);
}

call_result crash_file_port::open(const std::string& path, int flags, std::uint32_t mode) {
    const std::optional<place> where = watched_place(path);
    const std::optional<std::string> directory = watched_directory(path);
    bool existed = false;
    // Asked before the real open, because O_CREAT would make every file look as if it had been
    // there.
    if (where) {
        struct stat found {};
        existed = live_names_[where->directory].contains(where->name) ||
                  ::lstat(path.c_str(), &found) == 0;
    }
    if (const int error = begin("open", where ? where->name : path)) {
        return call_result::failure(error);
    }
    const call_result opened = posix_files().open(path, flags, mode);
    if (opened.failed()) {
        return opened;
    }
    const int descriptor = static_cast<int>(opened.value);
    // Comes first because a watched directory may itself lie inside another watched one and so
    // have a place too.
    if (directory) {
        open_directories_[descriptor] = *directory;
    } else if (where) {
        note_open(path, flags, descriptor, existed);
    }
    return opened;
}

call_result crash_file_port::read_at(int descriptor, void* into, std::size_t size,
                                     std::int64_t offset) {
    if (const int error = begin("read_at", about(descriptor))) {
        return call_result::failure(error);
    }
    return posix_files().read_at(descriptor, into, size, offset);
}

call_result crash_file_port::write_at(int descriptor, const void* from, std::size_t size,
                                      std::int64_t offset) {
    if (const int error = begin("write_at", about(descriptor))) {
        return call_result::failure(error);
    }
    const call_result written = posix_files().write_at(descriptor, from, size, offset);
    const auto file = open_files_.find(descriptor);
    // A file that is not tracked is still written, but no cut is modelled for it.
    if (file == open_files_.end()) {
        return written;
    }
    unsynced_change change;
    change.what = change_kind::write;
    change.file = file->second;
    change.offset = offset;
    if (!written.failed()) {
        // A call that succeeds is taken to have written all `size` bytes.
        change.bytes.assign(static_cast<const char*>(from), size);
    } else {
        // A write that failed part way leaves what it wrote: those bytes, read back.
        change.bytes.resize(size);
        const call_result got =
            posix_files().read_at(descriptor, change.bytes.data(), size, offset);
        // The read stops at the end of the file, so bytes that never got there are not recorded.
        // If it fails too, the change is empty and is left out below.
        change.bytes.resize(got.failed() ? 0 : static_cast<std::size_t>(got.value));
    }
    if (!change.bytes.empty()) {
        disk_.unsynced.push_back(std::move(change));
    }
    return written;
}

call_result crash_file_port::status(int descriptor, file_status& into) {
    if (const int error = begin("status", about(descriptor))) {
        return call_result::failure(error);
    }
    return posix_files().status(descriptor, into);
}

call_result crash_file_port::try_lock(int descriptor, lock_kind kind) {
    if (const int error = begin("try_lock", about(descriptor))) {
        return call_result::failure(error);
    }
    return posix_files().try_lock(descriptor, kind);
}

// The locks change no data: each is a call like any other, where a cut may fall.
call_result crash_file_port::wait_for_lock(int descriptor, lock_kind kind) {
    if (const int error = begin("wait_for_lock", about(descriptor))) {
        return call_result::failure(error);
    }
    return posix_files().wait_for_lock(descriptor, kind);
}

call_result crash_file_port::try_turnstile(int descriptor, lock_kind kind) {
    if (const int error = begin("try_turnstile", about(descriptor))) {
        return call_result::failure(error);
    }
    return posix_files().try_turnstile(descriptor, kind);
}

call_result crash_file_port::wait_for_turnstile(int descriptor, lock_kind kind) {
    if (const int error = begin("wait_for_turnstile", about(descriptor))) {
        return call_result::failure(error);
    }
    return posix_files().wait_for_turnstile(descriptor, kind);
}

call_result crash_file_port::leave_turnstile(int descriptor) {
    if (const int error = begin("leave_turnstile", about(descriptor))) {
        return call_result::failure(error);
    }
    return posix_files().leave_turnstile(descriptor);
}

// Does not pass through begin(), so it does not move the numbers by which cuts and failures are
// set.
call_result crash_file_port::interrupt_wait(std::thread::native_handle_type waiter) {
    return posix_files().interrupt_wait(waiter);
}

call_result crash_file_port::unlock(int descriptor) {
    if (const int error = begin("unlock", about(descriptor))) {
        return call_result::failure(error);
    }
    return posix_files().unlock(descriptor);
}

call_result crash_file_port::truncate(int descriptor, std::int64_t size) {
    if (const int error = begin("truncate", about(descriptor))) {
        return call_result::failure(error);
    }
    const call_result cut = posix_files().truncate(descriptor, size);
    const auto file = open_files_.find(descriptor);
    // Recorded only after success, since a failed truncation leaves the length as it was.
    if (!cut.failed() && file != open_files_.end()) {
        unsynced_change change;
        change.what = change_kind::truncate;
        change.file = file->second;
        change.offset = size;
        disk_.unsynced.push_back(std::move(change));
    }
    return cut;
}

call_result crash_file_port::sync(int descriptor) {
    if (const int error = begin("sync", about(descriptor))) {
        return call_result::failure(error);
    }
    // A sync of something tracked changes the model and not the real disk: what survives is
    // decided from the image alone.
    if (const auto file = open_files_.find(descriptor); file != open_files_.end()) {
        sync_file(file->second);
        return call_result::success();
    }
    if (const auto directory = open_directories_.find(descriptor);
        directory != open_directories_.end()) {
        sync_directory(directory->second);
        return call_result::success();
    }
    return posix_files().sync(descriptor);
}

call_result crash_file_port::close(int descriptor) {
    // The descriptor is closed even when the call is to report a failure, so a test with a dead
    // device does not run out of descriptors. Both maps forget it, because the system hands out
    // the same number again.
    const int error = begin("close", about(descriptor));
    const call_result closed = posix_files().close(descriptor);
    open_files_.erase(descriptor);
    open_directories_.erase(descriptor);
    return error != 0 ? call_result::failure(error) : closed;
}

call_result crash_file_port::set_owner_and_mode(int descriptor, std::uint32_t owner,
                                                std::uint32_t group, std::uint32_t mode) {
    if (const int error = begin("set_owner_and_mode", about(descriptor))) {
        return call_result::failure(error);
    }
    return posix_files().set_owner_and_mode(descriptor, owner, group, mode);
}

call_result crash_file_port::rename(const std::string& from, const std::string& to) {
    const std::optional<place> old_place = watched_place(from);
    const std::optional<place> new_place = watched_place(to);
    if (const int error = begin("rename", (old_place ? old_place->name : from) + " " +
                                              (new_place ? new_place->name : to))) {
        return call_result::failure(error);
    }
    const call_result renamed = posix_files().rename(from, to);
    if (renamed.failed() || (!old_place && !new_place)) {
        return renamed;
    }
    // The model could follow only half of such a move, so it stops instead of guessing.
    if (!old_place || !new_place) {
        model_fault("a rename into or out of a watched directory");
    }
    std::map<std::string, std::uint64_t>& old_names = live_names_[old_place->directory];
    const auto named = old_names.find(old_place->name);
    if (named == old_names.end()) {
        model_fault("a rename of " + old_place->name + ", which the port does not know");
    }
    const std::uint64_t file = named->second;
    // The live names change at once, as a running program sees them, while the unsynced list holds
    // what a cut may still undo.
    old_names.erase(named);
    live_names_[new_place->directory][new_place->name] = file;
    // In one directory both entries form one change, so a cut leaves either the old name or the
    // new one. Across two directories there are two changes, the new name first: a cut between
    // them leaves the file under both names.
    if (old_place->directory == new_place->directory) {
        add_names(old_place->directory, {{new_place->name, file}, {old_place->name, std::nullopt}});
    } else {
        add_names(new_place->directory, {{new_place->name, file}});
        add_names(old_place->directory, {{old_place->name, std::nullopt}});
    }
    return renamed;
}

call_result crash_file_port::remove(const std::string& path) {
    const std::optional<place> where = watched_place(path);
    if (const int error = begin("remove", where ? where->name : path)) {
        return call_result::failure(error);
    }
    const call_result removed = posix_files().remove(path);
    // Only the name goes. The contents stay in the image, because a cut may lose the removal and
    // bring the file back.
    if (!removed.failed() && where && live_names_[where->directory].erase(where->name) > 0) {
        add_names(where->directory, {{where->name, std::nullopt}});
    }
    return removed;
}

call_result crash_file_port::resolve(const std::string& path, std::string& target) {
    if (const int error = begin("resolve", path)) {
        return call_result::failure(error);
    }
    return posix_files().resolve(path, target);
}

call_result crash_file_port::list_directory(const std::string& directory,
                                            std::vector<std::string>& names) {
    if (const int error = begin("list_directory", directory)) {
        return call_result::failure(error);
    }
    // Lists the real directory, so names not yet synced appear, as they would to any running
    // program.
    return posix_files().list_directory(directory, names);
}

}  // namespace records
