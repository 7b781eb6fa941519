// Arbitrary workbooks taken through the workbook import (xlsx and ods): it never crashes, it
// either refuses the workbook with a message or reads its first sheet, and every record it
// accepts is one the program could have written and comes back unchanged through the CSV export
// and import.
//
// Input: when the first byte is even, the rest is the workbook's bytes as they are. When it is
// odd, the rest is parts separated by a byte 0x01, put into a zip archive here with the other
// parts a workbook has, so the XML is reached whatever the archive's checksums would say: with
// the first byte's second bit clear, an xlsx's sheet, shared strings, workbook, workbook
// relationships and styles; with it set, an ods's content.xml.

#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/csv_export.hpp"
#include "exchange/csv_import.hpp"
#include "exchange/table_reader.hpp"
#include "exchange/xlsx_import.hpp"
#include "fuzz_support.hpp"

namespace {

// Ends the run through fuzzing::fail, so libFuzzer keeps the input. The libzip calls that build an
// archive go through it too, so a failed build does not pass as a refused workbook.
void check(bool holds, const char* what) {
    if (!holds) {
        fuzzing::fail(what);
    }
}

const std::string main_namespace = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const std::string relationships_namespace =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const std::string package_relationships =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";

// Builds the archive in memory: libzip writes it to a growable buffer source, which is then opened
// again and read back as bytes.
std::string zipped(const std::map<std::string, std::string>& parts) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    check(buffer != nullptr, "zip_source_buffer_create");
    // zip_close gives up the archive's hold on the source. This extra reference keeps the buffer
    // alive to be read afterwards, and zip_source_free below drops it.
    zip_source_keep(buffer);
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    check(archive != nullptr, "zip_open_from_source");
    for (const auto& [name, content] : parts) {
        // With a last argument of 0 libzip neither copies nor frees the bytes, and it reads them
        // only in zip_close, so the strings in parts must stay unchanged until then.
        zip_source_t* part = zip_source_buffer(archive, content.data(), content.size(), 0);
        check(part != nullptr && zip_file_add(archive, name.c_str(), part, 0) >= 0, "zip_file_add");
    }
    check(zip_close(archive) == 0, "zip_close");
    zip_stat_t status;
    check(zip_source_stat(buffer, &status) == 0 && zip_source_open(buffer) == 0, "zip_source_open");
    std::string bytes(status.size, '\0');
    check(zip_source_read(buffer, bytes.data(), bytes.size()) ==
              static_cast<zip_int64_t>(bytes.size()),
          "zip_source_read");
    zip_source_close(buffer);
    zip_source_free(buffer);
    zip_error_fini(&error);
    return bytes;
}

// Splits the input at 0x01 into at most five pieces. For an xlsx, the bytes A, 0x01, 0x01, B give
// sheet A, empty shared strings, workbook B, the built-in relationships and empty styles.
std::string workbook_of(std::string_view given, bool ods) {
    std::vector<std::string> pieces(1);
    for (const char byte : given) {
        // After four separators the fifth piece takes the rest, further 0x01 bytes included.
        if (byte == '\x01' && pieces.size() < 5) {
            pieces.emplace_back();
        } else {
            pieces.back().push_back(byte);
        }
    }
    // Missing pieces become empty ones, so the indexes up to 4 below are valid.
    pieces.resize(5);
    std::map<std::string, std::string> parts;
    // An ods uses only the first piece; whatever follows a separator is dropped.
    if (ods) {
        parts["mimetype"] = "application/vnd.oasis.opendocument.spreadsheet";
        parts["content.xml"] = pieces[0];
        return zipped(parts);
    }
    parts["_rels/.rels"] = package_relationships + "<Relationship Id=\"r\" Type=\"" +
                           relationships_namespace +
                           "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>";
    parts["xl/worksheets/sheet1.xml"] = pieces[0];
    parts["xl/sharedStrings.xml"] = pieces[1];
    // An empty piece falls back to a minimal workbook whose rId1 is the sheet's id in the built-in
    // relationships, so an input holding only sheet XML still makes a connected workbook. Shared
    // strings and styles have no fallback and go in empty.
    parts["xl/workbook.xml"] = !pieces[2].empty()
                                   ? pieces[2]
                                   : "<workbook xmlns=\"" + main_namespace + "\" xmlns:r=\"" +
                                         relationships_namespace +
                                         "\"><sheets><sheet r:id=\"rId1\"/></sheets></workbook>";
    parts["xl/_rels/workbook.xml.rels"] =
        !pieces[3].empty()
            ? pieces[3]
            : package_relationships + "<Relationship Id=\"rId1\" Type=\"" +
                  relationships_namespace +
                  "/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship "
                  "Id=\"rId2\" Type=\"" +
                  relationships_namespace +
                  "/sharedStrings\" Target=\"sharedStrings.xml\"/><Relationship "
                  "Id=\"rId3\" Type=\"" +
                  relationships_namespace + "/styles\" Target=\"styles.xml\"/></Relationships>";
    parts["xl/styles.xml"] = pieces[4];
    return zipped(parts);
}

// Takes each field out with its getter and puts it into a fresh record with its setter. If the two
// records differ, the given one holds something the setters would not have stored.
bool is_clean(const records::patient_record& record) {
    records::patient_record clean;
    records::set_full_name(clean, records::full_name(record));
    records::set_diagnosis(clean, records::diagnosis(record));
    records::set_birth_year(clean, records::birth_year(record));
    records::set_district(clean, records::district(record));
    return clean == record;
}

struct reading {
    std::vector<std::string> reports;
    std::vector<records::patient_record> records;
    std::string fault;
    bool sound = false;
    std::uint64_t counted = 0;
};

reading read(const std::string& workbook) {
    reading result;
    exchange::table_reader table("fuzz.xlsx", exchange::table_source::sheet,
                                 [&](std::string_view line) { result.reports.emplace_back(line); });
    // Only workbook_fault is caught; another exception leaves the fuzz target and counts as a
    // crash.
    try {
        exchange::read_workbook(workbook, table);
    } catch (const exchange::workbook_fault& fault) {
        result.fault = fault.what();
        check(!result.fault.empty(), "a workbook refused without a word");
    }
    // Called after a fault as well, and before the results are asked for, so the checks below
    // cover refused workbooks too.
    table.finish();
    result.sound = table.sound();
    result.counted = table.record_count();
    check(result.sound == result.reports.empty(), "sound, yet with reports, or the reverse");
    for (const auto& run : table.take_records()) {
        result.records.insert(result.records.end(), run.begin(), run.end());
    }
    check(result.sound || result.records.empty(), "records handed over after a fault");
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first byte chooses the form of the input, and without it size - 1 would wrap round.
    if (size == 0) {
        return 0;
    }
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    // First bytes 0 and 2 give the raw form, 1 an xlsx and 3 an ods.
    const std::string workbook =
        data[0] % 2 == 0 ? std::string(rest) : workbook_of(rest, (data[0] & 2) != 0);

    const reading whole = read(workbook);
    // A refusal is a valid outcome, and read has already checked that it carries a message or
    // reports.
    if (!whole.fault.empty() || !whole.sound) {
        return 0;
    }
    const std::vector<records::patient_record>& accepted = whole.records;
    check(accepted.size() == whole.counted, "the records counted are not those handed over");
    for (const records::patient_record& record : accepted) {
        check(is_clean(record), "an accepted record the program could not have written");
    }
    exchange::csv_writer writer;
    exchange::byte_buffer csv;
    writer.header(csv);
    writer.rows(accepted, 1, csv);
    // The callback drops the reports; the final check asks only sound() and compares the records
    // in number, order and content.
    exchange::table_reader again("again.csv", exchange::table_source::csv, [](std::string_view) {});
    exchange::csv_reader reader(again);
    reader.feed(csv.view());
    reader.finish();
    std::vector<records::patient_record> back;
    for (const auto& run : again.take_records()) {
        back.insert(back.end(), run.begin(), run.end());
    }
    check(again.sound() && back == accepted, "accepted records did not come back through CSV");
    return 0;
}
