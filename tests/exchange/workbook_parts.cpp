/*
 * Builds small workbooks in memory for the tests and reads single parts back from archives on
 * disk. A workbook is first a map from part name to text: one_sheet_workbook and ods_workbook fill
 * it, a test may then change or drop parts, and zipped turns what is left into the bytes of an
 * archive. The texts are joined in without escaping or checking, so a test can put broken XML in
 * on purpose. part_of goes the other way and works on a file, not on bytes.
 */
#include "workbook_parts.hpp"

#include <zip.h>

#include <gtest/gtest.h>

#include <stdexcept>

namespace exchange::testing {

std::string zipped(const workbook_parts& parts) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (buffer == nullptr) {
        throw std::runtime_error("zip_source_buffer_create");
    }
    // zip_close gives up the archive's own reference to the buffer. This extra one keeps the
    // finished bytes readable after that, and zip_source_free below returns it.
    zip_source_keep(buffer);
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
        throw std::runtime_error("zip_open_from_source");
    }
    for (const auto& [name, content] : parts) {
        // The last argument, 0, leaves the text with the map: libzip does not free it and reads it
        // only in zip_close, so `parts` must stay alive and unchanged until then.
        zip_source_t* part = zip_source_buffer(archive, content.data(), content.size(), 0);
        if (part == nullptr || zip_file_add(archive, name.c_str(), part, ZIP_FL_ENC_UTF_8) < 0) {
            throw std::runtime_error("zip_file_add " + name);
        }
    }
    // Only now are the parts packed and written to the buffer, so its size can be asked for only
    // after this.
    if (zip_close(archive) != 0) {
        throw std::runtime_error("zip_close");
    }
    std::string bytes;
    zip_stat_t status;
    if (zip_source_stat(buffer, &status) != 0 || zip_source_open(buffer) != 0) {
        throw std::runtime_error("zip_source_open");
    }
    bytes.resize(status.size);
    const zip_int64_t got = zip_source_read(buffer, bytes.data(), bytes.size());
    zip_source_close(buffer);
    zip_source_free(buffer);
    if (got != static_cast<zip_int64_t>(bytes.size())) {
        throw std::runtime_error("zip_source_read");
    }
    zip_error_fini(&error);
    return bytes;
}

workbook_parts one_sheet_workbook(const std::string& sheet_data, const std::string& shared_items) {
    const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    const std::string relationships =
        "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    workbook_parts parts;
    parts["[Content_Types].xml"] =
        "<?xml version=\"1.0\"?><Types "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>";
    parts["_rels/.rels"] =
        "<?xml version=\"1.0\"?><Relationships "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"" +
        relationships +
        "/officeDocument\" "
        "Target=\"xl/workbook.xml\"/></Relationships>";
    parts["xl/workbook.xml"] = "<?xml version=\"1.0\"?><workbook xmlns=\"" + main +
                               "\" xmlns:r=\"" + relationships +
                               "\"><sheets><sheet name=\"Лист1\" sheetId=\"1\" r:id=\"rId1\"/>"
                               "</sheets></workbook>";
    std::string workbook_relationships =
        "<?xml version=\"1.0\"?><Relationships "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"" +
        relationships +
        "/worksheet\" "
        "Target=\"worksheets/sheet1.xml\"/>";
    // Without shared items neither the part nor its relationship is made: the book then has no
    // table of strings at all, rather than an empty one.
    if (!shared_items.empty()) {
        workbook_relationships += "<Relationship Id=\"rId2\" Type=\"" + relationships +
                                  "/sharedStrings\" Target=\"sharedStrings.xml\"/>";
        parts["xl/sharedStrings.xml"] =
            "<?xml version=\"1.0\"?><sst xmlns=\"" + main + "\">" + shared_items + "</sst>";
    }
    parts["xl/_rels/workbook.xml.rels"] = workbook_relationships + "</Relationships>";
    parts["xl/worksheets/sheet1.xml"] = "<?xml version=\"1.0\"?><worksheet xmlns=\"" + main +
                                        "\"><sheetData>" + sheet_data + "</sheetData></worksheet>";
    return parts;
}

std::string part_of(const std::string& path, const std::string& name) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (archive == nullptr) {
        // This marks the test as failed but does not stop it: the caller goes on with an empty
        // text.
        ADD_FAILURE() << "not an archive: " << error;
        return {};
    }
    std::string bytes;
    zip_stat_t status;
    if (zip_stat(archive, name.c_str(), 0, &status) == 0) {
        zip_file_t* file = zip_fopen(archive, name.c_str(), 0);
        bytes.resize(status.size);
        zip_fread(file, bytes.data(), bytes.size());
        zip_fclose(file);
    } else {
        ADD_FAILURE() << "no part " << name;
    }
    // The archive was only read, so it is closed without writing anything back.
    zip_discard(archive);
    return bytes;
}

workbook_parts ods_workbook(const std::string& tables) {
    workbook_parts parts;
    parts["mimetype"] = "application/vnd.oasis.opendocument.spreadsheet";
    parts["content.xml"] =
        "<?xml version=\"1.0\"?><office:document-content "
        "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
        "xmlns:calcext=\"urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0\">"
        "<office:body><office:spreadsheet>" +
        tables + "</office:spreadsheet></office:body></office:document-content>";
    return parts;
}

}  // namespace exchange::testing
