// Workbooks of a few megabytes that unpack to gigabytes, through the built tool: each is refused
// at once, its work and memory bounded, and "bol" is left as it was. The archives are made here
// from one compressed run repeated, so that a 2 GiB sheet costs only its few megabytes.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "exchange/deflate_pieces.hpp"
#include "exchange/zip_archive.hpp"
#include "tool_run.hpp"

namespace exchange {
namespace {

namespace fs = std::filesystem;
using testing::run_tool;
using testing::tool_options;
using testing::tool_result;

constexpr std::uint64_t mebibyte = 1 << 20;

#if defined(__SANITIZE_ADDRESS__)
constexpr long most_resident_kib = 400 << 10;  // the sanitizer's own shadow and quarantine
#else
constexpr long most_resident_kib = 64 << 10;
#endif
// Unpacking and parsing 2 GiB takes several seconds of a processor; a refusal at once, a few
// hundredths.
constexpr double most_processor_seconds = 1.0;

// A part of `start`, then `middle` `repeats` times, then `end`, compressed once each; `stated`
// is the size the archive tells (the true size when 0).
struct bomb_part {
    std::string start;
    std::string middle;
    std::uint64_t repeats = 0;
    std::string end;
    std::uint64_t stated = 0;
};

struct compressed_bomb {
    deflated_piece start, middle, end;
    std::uint64_t repeats;
};

deflated_part as_deflated(const compressed_bomb& bomb, std::uint64_t stated) {
    deflated_sum sum;
    sum.add(bomb.start);
    deflated_sum middles;
    for (std::uint64_t k = 0; k < bomb.repeats; ++k) {
        middles.add(bomb.middle);
    }
    sum.add(middles);
    sum.add(bomb.end);
    deflated_part part;
    part.size = stated != 0 ? stated : sum.size();
    part.compressed_size = sum.compressed_size();
    part.crc = sum.crc();
    part.read = [&bomb](std::uint64_t offset, char* into, std::size_t room) -> std::size_t {
        const auto copy = [&](const std::string& bytes, std::uint64_t at) {
            const std::size_t count = std::min<std::uint64_t>(room, bytes.size() - at);
            std::memcpy(into, bytes.data() + at, count);
            return count;
        };
        if (offset < bomb.start.bytes.size()) {
            return copy(bomb.start.bytes, offset);
        }
        offset -= bomb.start.bytes.size();
        const std::uint64_t middles = bomb.middle.bytes.size() * bomb.repeats;
        if (offset < middles) {
            return copy(bomb.middle.bytes, offset % bomb.middle.bytes.size());
        }
        offset -= middles;
        return offset < bomb.end.bytes.size() ? copy(bomb.end.bytes, offset) : 0;
    };
    return part;
}

constexpr const char* relationships =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// An xlsx workbook whose sheet is `sheet`, or an ods whose content is, written to `path`.
void write_bomb(const fs::path& path, const bomb_part& sheet, bool ods) {
    // Packed as hard as zlib packs, as a spreadsheet's archive is.
    const compressed_bomb bomb{deflate_piece(sheet.start, false, 9),
                               deflate_piece(sheet.middle, false, 9),
                               deflate_piece(sheet.end, true, 9), sheet.repeats};
    const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(descriptor, 0);
    const std::string package = std::string(
                                    "<Relationships xmlns=\"http://schemas.openxmlformats"
                                    ".org/package/2006/relationships\"><Relationship "
                                    "Id=\"rId1\" Type=\"") +
                                relationships +
                                "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>";
    const std::string workbook =
        std::string("<workbook xmlns:r=\"") + relationships +
        "\"><sheets><sheet name=\"Лист1\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
    const std::string parts =
        std::string(
            "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
            "relationships\"><Relationship Id=\"rId1\" Type=\"") +
        relationships + "/worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>";
    {
        zip_archive archive(descriptor);
        if (ods) {
            archive.add_stored("mimetype", "application/vnd.oasis.opendocument.spreadsheet");
            archive.add_deflated("content.xml", as_deflated(bomb, sheet.stated));
        } else {
            archive.add("_rels/.rels", package);
            archive.add("xl/workbook.xml", workbook);
            archive.add("xl/_rels/workbook.xml.rels", parts);
            archive.add_deflated("xl/worksheets/sheet1.xml", as_deflated(bomb, sheet.stated));
        }
        archive.close();
    }
    ::close(descriptor);
}

const std::string sheet_start = "<worksheet><sheetData><row r=\"1\">";
const std::string sheet_end = "</row></sheetData></worksheet>";
const std::string content_start =
    "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
    "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body>"
    "<office:spreadsheet><table:table table:name=\"Лист1\">";
const std::string content_end =
    "</table:table></office:spreadsheet></office:body>"
    "</office:document-content>";

std::string ods_text(const std::string& text) {
    return "<table:table-cell office:value-type=\"string\"><text:p>" + text +
           "</text:p></table:table-cell>";
}

// 2 GiB of one byte, in runs of 1 MiB.
bomb_part gigabytes_of(char byte, std::string start, std::string end, std::uint64_t stated = 0) {
    return {std::move(start), std::string(mebibyte, byte), 2048, std::move(end), stated};
}

struct bomb_case {
    const char* name;
    bool ods;
    bomb_part sheet;
    std::string refusal;  // what the message says
};

class WorkbookBomb : public ::testing::TestWithParam<bomb_case> {};

TEST_P(WorkbookBomb, IsRefusedAtOnceWithBoundedMemory) {
    std::string name = (fs::temp_directory_path() / "registratura-bomb-XXXXXX").string();
    ASSERT_NE(::mkdtemp(name.data()), nullptr);
    const fs::path directory = name;
    const std::string bol(155, 'x');
    std::ofstream(directory / "bol", std::ios::binary) << bol;
    write_bomb(directory / "bomb", GetParam().sheet, GetParam().ods);
    EXPECT_LT(fs::file_size(directory / "bomb"), 16 * mebibyte);

    tool_options options;
    options.directory = directory.string();
    const tool_result result = run_tool({"import", "bomb"}, options);
    EXPECT_EQ(result.exit_code, 1) << result.errors;
    EXPECT_NE(result.errors.find(GetParam().refusal), std::string::npos) << result.errors;
    EXPECT_NE(result.errors.find("файл bol не изменён"), std::string::npos) << result.errors;
    EXPECT_LT(result.processor_seconds, most_processor_seconds);
    EXPECT_LT(result.peak_resident_kib, most_resident_kib);
    std::ifstream kept(directory / "bol", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), bol);
    fs::remove_all(directory);
}

INSTANTIATE_TEST_SUITE_P(
    Bombs, WorkbookBomb,
    ::testing::Values(
        // Blanks between the elements, the archive telling their true size: refused by the
        // packing ratio before a byte is unpacked.
        bomb_case{"blanks", false, gigabytes_of(' ', sheet_start, sheet_end), "сжата в 1"},
        bomb_case{"blanks_in_ods", true, gigabytes_of(' ', content_start, content_end),
                  "часть content.xml сжата в 1"},
        // One cell of 2 GiB, the archive telling a size it may well have: refused once the cell
        // passes what a record holds many times over.
        bomb_case{"one_huge_cell", false,
                  gigabytes_of('a', sheet_start + "<c t=\"inlineStr\"><is><t>",
                               "</t></is></c>" + sheet_end, 64 * mebibyte),
                  "в ячейке больше 19200 байт"},
        bomb_case{"one_huge_cell_in_ods", true,
                  gigabytes_of('a',
                               content_start + "<table:table-row><table:table-cell "
                                               "office:value-type=\"string\"><text:p>",
                               "</text:p></table:table-cell></table:table-row>" + content_end,
                               64 * mebibyte),
                  "в ячейке больше 19200 байт"},
        // Rows packed a thousand times, the archive telling a small size: refused as soon as
        // the part passes it.
        bomb_case{"high_ratio_under_a_small_size", false,
                  bomb_part{"<worksheet><sheetData>",
                            [] {
                                std::string rows;
                                while (rows.size() < mebibyte) {
                                    rows +=
                                        "<row><c t=\"inlineStr\"><is><t>Иванов</t></is></c>"
                                        "<c><v>1950</v></c><c><v>3</v></c></row>";
                                }
                                return rows;
                            }(),
                            2048, "</sheetData></worksheet>", 2 * mebibyte},
                  "распаковывается больше, чем сказано в архиве"},
        // A part that says it is beyond any register's size.
        bomb_case{"stated_beyond_the_limit", false,
                  gigabytes_of(' ', sheet_start, sheet_end, 5ull << 30),
                  "больше предела в 4096 МиБ"},
        // One row repeated a billion times in an ods of a few hundred bytes.
        bomb_case{"repeated_rows_in_ods", true,
                  bomb_part{content_start + "<table:table-row>" + ods_text("Ф.И.О.") +
                                ods_text("год рождения") + ods_text("участок") +
                                ods_text("диагноз") + "</table:table-row>" +
                                "<table:table-row table:number-rows-repeated=\"1000000000\">"
                                "<table:table-cell office:value-type=\"string\"><text:p>Иванов"
                                "</text:p></table:table-cell></table:table-row>",
                            "", 0, content_end, 0},
                  "в листе не бывает больше 1048576 строк"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace exchange
