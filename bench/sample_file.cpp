#include "sample_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>

#include "records/record_file.hpp"

namespace bench {
namespace {

// Code page 866 letters: capitals 0x80-0x9F, small letters 0xA0-0xAF and 0xE0-0xEF.
std::uint8_t capital_letter(std::mt19937& random) {
    return static_cast<std::uint8_t>(0x80 + std::uniform_int_distribution<int>(0, 31)(random));
}

std::uint8_t small_letter(std::mt19937& random) {
    const int index = std::uniform_int_distribution<int>(0, 31)(random);
    return static_cast<std::uint8_t>(index < 16 ? 0xA0 + index : 0xE0 + index - 16);
}

// A capitalised word of `shortest` to `longest` letters.
void append_word(std::string& to, std::mt19937& random, int shortest, int longest) {
    const int length = std::uniform_int_distribution<int>(shortest, longest)(random);
    to.push_back(static_cast<char>(capital_letter(random)));
    for (int i = 1; i < length; ++i) {
        to.push_back(static_cast<char>(small_letter(random)));
    }
}

records::patient_record random_patient(std::mt19937& random) {
    std::string name;
    append_word(name, random, 4, 12);
    name.push_back(' ');
    append_word(name, random, 3, 8);
    name.push_back(' ');
    append_word(name, random, 6, 12);

    std::string diagnosis;
    append_word(diagnosis, random, 5, 14);
    diagnosis.push_back(' ');
    append_word(diagnosis, random, 4, 10);

    records::patient_record patient;
    records::set_full_name(patient, name);
    records::set_diagnosis(patient, diagnosis);
    records::set_birth_year(
        patient, static_cast<std::int16_t>(std::uniform_int_distribution<int>(1920, 2020)(random)));
    records::set_district(
        patient, static_cast<std::int8_t>(std::uniform_int_distribution<int>(1, 40)(random)));
    return patient;
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "registratura_bench: %s: %s\n", what, std::strerror(errno));
    std::exit(EXIT_FAILURE);
}

}  // namespace

const std::vector<records::patient_record>& sample_patients(std::int32_t count) {
    static std::map<std::int32_t, std::vector<records::patient_record>> made;
    auto& patients = made[count];
    if (patients.empty() && count > 0) {
        std::mt19937 random(static_cast<std::mt19937::result_type>(count));
        patients.reserve(static_cast<std::size_t>(count));
        for (std::int32_t i = 0; i < count; ++i) {
            patients.push_back(random_patient(random));
        }
    }
    return patients;
}

void write_record_file(std::span<const records::patient_record> patients) {
    const int descriptor = ::open(records::record_file_name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (descriptor < 0) {
        fail("cannot create bol");
    }
    const auto* bytes = reinterpret_cast<const char*>(patients.data());
    std::size_t left = patients.size_bytes();
    while (left > 0) {
        const ssize_t written = ::write(descriptor, bytes, left);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            fail("cannot write bol");
        }
        bytes += written;
        left -= static_cast<std::size_t>(written);
    }
    if (::close(descriptor) != 0) {
        fail("cannot close bol");
    }
}

void cut_record_file(std::int32_t count) {
    if (::truncate(records::record_file_name,
                   static_cast<off_t>(count) * static_cast<off_t>(records::record_size)) != 0) {
        fail("cannot cut bol");
    }
}

scratch_directory::scratch_directory() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                          "/registratura-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        fail("cannot make a scratch directory");
    }
    path_ = pattern;
    if (::chdir(path_.c_str()) != 0) {
        fail("cannot enter the scratch directory");
    }
}

scratch_directory::~scratch_directory() {
    ::unlink((path_ + "/" + records::record_file_name).c_str());
    ::rmdir(path_.c_str());
}

}  // namespace bench
