/*
 * Opens a zip archive over bytes in memory and hands out its parts in blocks, turning libzip's
 * error codes into workbook_fault with Russian words, or into bad_alloc. A caller gets an index
 * from find and passes it to read, start_of or parse_part; the last two go through read, so its
 * size checks cover them as well. read first weighs the sizes the archive states, then counts the
 * bytes as they unpack. One libzip handle serves the object from constructor to destructor.
 */
#include "exchange/zip_reading.hpp"

#include <zip.h>

#include <memory>
#include <new>

#include "exchange/workbook_fault.hpp"
#include "exchange/xml_stream.hpp"

namespace exchange {
namespace {

constexpr std::size_t part_block_size = 256 << 10;

// zip_fault takes ZIP_ER_MEMORY out before calling this, so lack of memory is not worded as a
// broken book.
std::string zip_fault_words(int code) {
    switch (code) {
        case ZIP_ER_NOZIP:
            return "это не архив zip";
        case ZIP_ER_INCONS:
        case ZIP_ER_EOF:
        case ZIP_ER_MULTIDISK:
            return "архив zip повреждён или неполон";
        case ZIP_ER_CRC:
            return "контрольная сумма части не сходится: архив повреждён";
        case ZIP_ER_ZLIB:
        case ZIP_ER_COMPRESSED_DATA:
            return "сжатые данные повреждены";
        case ZIP_ER_COMPNOTSUPP:
            return "часть сжата неизвестным способом";
        case ZIP_ER_ENCRNOTSUPP:
        case ZIP_ER_NOPASSWD:
        case ZIP_ER_WRONGPASSWD:
            return "книга зашифрована (защищена паролем)";
        default:
            return "архив zip не читается (ошибка libzip " + std::to_string(code) + ")";
    }
}

[[noreturn]] void zip_fault(int code) {
    if (code == ZIP_ER_MEMORY) {
        throw std::bad_alloc();
    }
    throw workbook_fault("файл не читается как книга: " + zip_fault_words(code));
}

// Rounds up, so a size just past a whole number of mebibytes does not read as equal to it: 1048577
// bytes give (1048577 + 1048575) >> 20 = 2.
std::string in_mebibytes(std::uint64_t bytes) {
    return std::to_string((bytes + (1 << 20) - 1) >> 20) + " МиБ";
}

// The part's stated sizes, refused when they are beyond a real sheet's.
std::uint64_t stated_size(zip_t* archive, zip_uint64_t index, const std::string& name) {
    zip_stat_t status;
    zip_stat_init(&status);
    if (zip_stat_index(archive, index, 0, &status) != 0) {
        zip_fault(zip_error_code_zip(zip_get_error(archive)));
    }
    // libzip marks in `valid` which fields it filled; without both sizes the checks below would
    // have nothing to go on.
    if ((status.valid & ZIP_STAT_SIZE) == 0 || (status.valid & ZIP_STAT_COMP_SIZE) == 0) {
        throw workbook_fault("часть " + name + ": архив не говорит её размера");
    }
    if (status.size > most_part_bytes) {
        throw workbook_fault("часть " + name + " распаковывается в " + in_mebibytes(status.size) +
                             ", больше предела в " + in_mebibytes(most_part_bytes) +
                             ": такого листа не бывает");
    }
    // A packed size of 0 counts as 1, so the division is defined. The quotient is whole: 2097152
    // bytes packed into 10000 give 209.
    if (status.size > packing_checked_from &&
        status.size / std::max<std::uint64_t>(status.comp_size, 1) >= most_packing_ratio) {
        throw workbook_fault(
            "часть " + name + " сжата в " +
            std::to_string(status.size / std::max<std::uint64_t>(status.comp_size, 1)) +
            " раз, а настоящий лист сжимается не больше чем в " +
            std::to_string(most_packing_ratio) + ": книга не читается");
    }
    return status.size;
}

}  // namespace

zip_reading::zip_reading(std::string_view bytes) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source != nullptr) {
        archive_ = zip_open_from_source(source, ZIP_RDONLY, &error);
        if (archive_ == nullptr) {
            // Only a successful open takes the source over; after a failed one it is still ours to
            // free.
            zip_source_free(source);
        }
    }
    // The code is read before zip_error_fini and thrown after it, since the destructor does not
    // run when a constructor throws.
    const int code = zip_error_code_zip(&error);
    zip_error_fini(&error);
    if (archive_ == nullptr) {
        zip_fault(code);
    }
}

zip_reading::~zip_reading() {
    zip_discard(archive_);
}

std::optional<std::uint64_t> zip_reading::find(const std::string& name) const {
    const zip_int64_t index = zip_name_locate(archive_, name.c_str(), ZIP_FL_NOCASE);
    if (index < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(index);
}

void zip_reading::read(std::uint64_t index, const std::string& name,
                       const std::function<bool(std::string_view)>& take) const {
    const std::uint64_t stated = stated_size(archive_, index, name);
    zip_file_t* file = zip_fopen_index(archive_, index, 0);
    if (file == nullptr) {
        zip_fault(zip_error_code_zip(zip_get_error(archive_)));
    }
    // Closes the file on every way out, an exception from `take` included.
    const std::unique_ptr<zip_file_t, decltype(&zip_fclose)> open(file, zip_fclose);
    const std::unique_ptr<char[]> block(new char[part_block_size]);
    std::uint64_t unpacked = 0;
    for (;;) {
        const zip_int64_t got = zip_fread(file, block.get(), part_block_size);
        if (got < 0) {
            zip_fault(zip_error_code_zip(zip_file_get_error(file)));
        }
        unpacked += static_cast<std::uint64_t>(got);
        // Checked before `take`, so the caller never gets a block that goes past the stated size.
        if (unpacked > stated) {
            throw workbook_fault("часть " + name +
                                 " распаковывается больше, чем сказано в архиве (" +
                                 std::to_string(stated) + " байт): архив повреждён");
        }
        if (got == 0 || !take(std::string_view(block.get(), static_cast<std::size_t>(got)))) {
            return;
        }
    }
}

std::string zip_reading::start_of(std::uint64_t index, const std::string& name,
                                  std::size_t most) const {
    std::string start;
    read(index, name, [&](std::string_view bytes) {
        // The subtraction cannot wrap: read stops once this returns false, which it does as soon
        // as `start` is full. With `most` = 300000 and a full first block of 262144 bytes, the
        // second adds at most 37856.
        start.append(bytes.substr(0, most - start.size()));
        return start.size() < most;
    });
    return start;
}

void parse_part(const zip_reading& source, std::uint64_t index, const std::string& name,
                part_reader& reader) {
    xml_stream stream(reader, name);
    // feed can end the read early by returning false; finish follows either way, but not when read
    // throws.
    source.read(index, name, [&](std::string_view bytes) { return stream.feed(bytes); });
    stream.finish(true);
}

}  // namespace exchange
