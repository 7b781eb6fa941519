#include "exchange/xlsx_export.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <xlsxwriter.h>

#include <cerrno>
#include <cstdio>
#include <new>
#include <utility>

#include "exchange/csv_columns.hpp"
#include "exchange/record_files.hpp"
#include "exchange/text_codec.hpp"

namespace exchange {
namespace {

constexpr const char* sheet_name = "Картотека";

// Widths in characters: the header's names, and room for a long name or diagnosis.
constexpr std::array<double, 5> column_widths{8, 45, 14, 9, 35};

// libxlsxwriter says what went wrong on standard error itself, in English; the tool says it in
// its own words instead, so the library's lines are sent nowhere while it works.
class library_messages_silenced {
  public:
    library_messages_silenced() {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && nowhere >= 0) {
            ::dup2(nowhere, STDERR_FILENO);
        }
        if (nowhere >= 0) {
            ::close(nowhere);
        }
    }
    ~library_messages_silenced() {
        std::fflush(stderr);
        if (saved_ >= 0) {
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
        }
    }
    library_messages_silenced(const library_messages_silenced&) = delete;
    library_messages_silenced& operator=(const library_messages_silenced&) = delete;

  private:
    int saved_ = -1;
};

// The system's reason for a failure the library reports, when it left one.
int reason_or(int error, int otherwise) {
    return error != 0 ? error : otherwise;
}

}  // namespace

workbook_writer::workbook_writer(const std::string& path, const std::string& temporary_folder,
                                 const std::string& shown)
    : shown_(shown), temporary_folder_(temporary_folder) {
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = temporary_folder_.data();
    options.use_zip64 = LXW_TRUE;
    {
        const library_messages_silenced silenced;
        errno = 0;
        workbook_ = workbook_new_opt(path.c_str(), &options);
    }
    if (workbook_ == nullptr) {
        throw std::bad_alloc();
    }
    errno = 0;
    sheet_ = workbook_add_worksheet(workbook_, sheet_name);
    lxw_format* const bold = workbook_add_format(workbook_);
    text_format_ = workbook_add_format(workbook_);
    if (sheet_ == nullptr || bold == nullptr || text_format_ == nullptr) {
        // Constant-memory mode opens the sheet's temporary file here.
        throw file_error(temporary_folder_, "не удаётся создать временный файл книги",
                         reason_or(errno, ENOMEM));
    }
    format_set_bold(bold);
    format_set_num_format(text_format_, "@");
    for (lxw_col_t column = 0; column < column_widths.size(); ++column) {
        const bool is_text = column == 1 || column == 4;
        worksheet_set_column(sheet_, column, column, column_widths[column],
                             is_text ? text_format_ : nullptr);
    }
    worksheet_freeze_panes(sheet_, 1, 0);
    for (lxw_col_t column = 0; column < column_names.size(); ++column) {
        const std::string name(column_names[column]);
        worksheet_write_string(sheet_, 0, column, name.c_str(), bold);
    }
}

workbook_writer::~workbook_writer() {
    if (workbook_ != nullptr) {
        lxw_workbook_free(workbook_);
    }
}

void workbook_writer::text(std::uint32_t row, std::uint16_t column, std::string_view cp866) {
    utf8_.clear();
    char* at = utf8_.room(cp866.size() * 3 + 2);
    const std::size_t size = write_as_utf8(cp866, at);
    at[size] = '\0';
    worksheet_write_string(sheet_, row, column, at, text_format_);
}

void workbook_writer::rows(std::span<const records::patient_record> records,
                           std::uint64_t first_number) {
    auto row = static_cast<lxw_row_t>(first_number);  // the header is row 0
    for (const records::patient_record& record : records) {
        worksheet_write_number(sheet_, row, 0, static_cast<double>(first_number++), nullptr);
        text(row, 1, records::full_name(record));
        worksheet_write_number(sheet_, row, 2, records::birth_year(record), nullptr);
        worksheet_write_number(sheet_, row, 3, records::district(record), nullptr);
        text(row, 4, records::diagnosis(record));
        ++row;
    }
}

void workbook_writer::close() {
    // The rows went to the sheet's temporary file, whose write errors the library does not see.
    if (sheet_->optimize_tmpfile != nullptr &&
        (std::fflush(sheet_->optimize_tmpfile) != 0 || std::ferror(sheet_->optimize_tmpfile))) {
        throw file_error(temporary_folder_, "не удаётся записать временный файл книги",
                         reason_or(errno, EIO));
    }
    lxw_error closed = LXW_NO_ERROR;
    errno = 0;
    {
        const library_messages_silenced silenced;
        closed = workbook_close(std::exchange(workbook_, nullptr));
    }
    const int error = errno;
    switch (closed) {
        case LXW_NO_ERROR:
            return;
        case LXW_ERROR_MEMORY_MALLOC_FAILED:
            throw std::bad_alloc();
        case LXW_ERROR_CREATING_TMPFILE:
            throw file_error(temporary_folder_, "не удаётся создать временный файл книги",
                             reason_or(error, EIO));
        case LXW_ERROR_CREATING_XLSX_FILE:
            throw file_error(shown_, "не удаётся создать", reason_or(error, EIO));
        default:
            throw file_error(shown_, "не удаётся записать книгу", reason_or(error, EIO));
    }
}

}  // namespace exchange
