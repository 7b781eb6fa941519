/*
 * Finds which mount holds a path and reports the path's folder when that mount's type is on a
 * short list of lock-local ones. lock_local_place_of first resolves the path, because mount points
 * are compared with it as plain text and a symbolic link would match the wrong one. It then loads
 * the whole mount table and passes both to mount_type_of, which picks the deepest matching line.
 * Failures on the way end in nullopt, the same answer as for a type not listed.
 */
#include "records/lock_reach.hpp"

#include <stdlib.h>

#include <array>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace records {
namespace {

// The FUSE subtypes known to keep locks inside one mount.
constexpr std::array<std::string_view, 3> lock_local_types{"fuse.bindfs", "fuse.smbnetfs",
                                                           "fuse.sshfs"};

// Several blanks in a row separate like one, so no field is empty. The fields are views into
// `line` and last only as long as its text does.
std::vector<std::string_view> split_fields(std::string_view line) {
    std::vector<std::string_view> fields;
    while (!line.empty()) {
        const std::size_t start = line.find_first_not_of(' ');
        if (start == std::string_view::npos) {
            break;
        }
        line.remove_prefix(start);
        const std::size_t end = line.find(' ');
        fields.push_back(line.substr(0, end));
        line.remove_prefix(end == std::string_view::npos ? line.size() : end);
    }
    return fields;
}

bool is_octal_digit(char c) noexcept {
    return c >= '0' && c <= '7';
}

// A mount point as the table writes it: blank, tab, line end and backslash as \ooo.
std::string unescaped(std::string_view field) {
    std::string text;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // Needs three octal digits after the backslash, or the backslash is copied as it stands.
        // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a blank.
        if (field[i] == '\\' && i + 3 < field.size() && is_octal_digit(field[i + 1]) &&
            is_octal_digit(field[i + 2]) && is_octal_digit(field[i + 3])) {
            text.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                             (field[i + 3] - '0')));
            i += 3;
        } else {
            text.push_back(field[i]);
        }
    }
    return text;
}

// Whether `path` is `mount_point` or lies below it.
bool lies_under(std::string_view path, std::string_view mount_point) noexcept {
    // The root already ends in a slash, so the test below would look for a second one and miss
    // "/srv".
    if (mount_point == "/") {
        return path.starts_with('/');
    }
    // The character after the prefix must be a slash, or "/mnt/ab" would count as lying under
    // "/mnt/a".
    return path.starts_with(mount_point) &&
           (path.size() == mount_point.size() || path[mount_point.size()] == '/');
}

std::string real_path(const std::string& path) {
    // Given a null buffer, realpath allocates the result with malloc, hence free as the deleter; a
    // path that cannot be resolved gives an empty string.
    const std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr),
                                                            &::free);
    return resolved ? std::string(resolved.get()) : std::string();
}

std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    // For "/file" the part before the slash is empty, so the root is named outright.
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::optional<std::string> mount_type_of(std::string_view absolute_path,
                                         std::string_view mountinfo) {
    std::optional<std::string> type;
    std::size_t deepest = 0;
    while (!mountinfo.empty()) {
        const std::size_t end = mountinfo.find('\n');
        const std::string_view line = mountinfo.substr(0, end);
        mountinfo.remove_prefix(end == std::string_view::npos ? mountinfo.size() : end + 1);
        // ID PARENT MAJOR:MINOR ROOT MOUNT-POINT OPTIONS [OPTIONAL...] - TYPE SOURCE OPTIONS
        const std::vector<std::string_view> fields = split_fields(line);
        // The optional fields start at index 6 and vary in number, so the type is found from the
        // "-" that ends them: with none, "-" is field 6 and the type field 7.
        std::size_t separator = 6;
        while (separator < fields.size() && fields[separator] != "-") {
            ++separator;
        }
        if (fields.size() < 7 || separator + 1 >= fields.size()) {
            continue;
        }
        const std::string mount_point = unescaped(fields[4]);
        // Matching mount points are all prefixes of the same path, so the longer one is the
        // deeper. Equal length means the same point, where the later mount covers the earlier;
        // hence >= and not >.
        if (lies_under(absolute_path, mount_point) && mount_point.size() >= deepest) {
            deepest = mount_point.size();
            type = std::string(fields[separator + 1]);
        }
    }
    return type;
}

bool keeps_locks_inside_mount(std::string_view type) noexcept {
    for (const std::string_view local : lock_local_types) {
        if (type == local) {
            return true;
        }
    }
    return false;
}

std::optional<lock_local_place> lock_local_place_of(const std::string& path,
                                                    const std::string& mountinfo_path) {
    std::string place = real_path(path);
    // A file about to be created has no real path yet, but its folder does; if that fails too,
    // `place` stays empty and the answer is nothing.
    if (place.empty()) {
        place = real_path(folder_of(path));
    }
    std::ifstream table(mountinfo_path);
    if (place.empty() || !table) {
        return std::nullopt;
    }
    const std::string mountinfo{std::istreambuf_iterator<char>(table),
                                std::istreambuf_iterator<char>()};
    const std::optional<std::string> type = mount_type_of(place, mountinfo);
    if (!type || !keeps_locks_inside_mount(*type)) {
        return std::nullopt;
    }
    // The file's folder, or the folder itself when the file is not there yet.
    const std::string folder = real_path(path).empty() ? place : folder_of(place);
    return lock_local_place{folder, *type};
}

}  // namespace records
