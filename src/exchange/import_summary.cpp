/*
 * Compares newly imported patients with the records of an earlier file and writes the differences
 * to a stream. Each record on both sides is reduced to hashes and its place, so the old file is
 * read in blocks and never held whole as records. Both key lists are sorted and merged once: equal
 * patients cancel out, and what is left under one name is paired as changed or counted as added or
 * gone. Only the few records to be shown are then fetched again by place, so places must keep
 * meaning the same positions until the report is written.
 */
#include "exchange/import_summary.hpp"

#include <algorithm>
#include <cstddef>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "exchange/text_codec.hpp"
#include "records/patient_record.hpp"

namespace exchange {
namespace {

using records::patient_record;

// Limits each of the three lists of examples separately; the counts are kept apart from the lists
// and are not limited.
constexpr std::size_t shown_of_each = 5;
constexpr std::size_t records_per_read = 4096;

// FNV-1a, 64 bits.
constexpr std::uint64_t fnv_offset = 14695981039346656037ull;
constexpr std::uint64_t fnv_prime = 1099511628211ull;

// Passing an earlier result as `hash` continues it, so several fields can be hashed as one run of
// bytes. The cast to unsigned char matters: a negative char would be sign-extended and flip the
// upper bits as well. The multiplication wraps modulo 2^64, as the hash requires.
std::uint64_t hashed(std::string_view bytes, std::uint64_t hash = fnv_offset) noexcept {
    for (const char byte : bytes) {
        hash = (hash ^ static_cast<unsigned char>(byte)) * fnv_prime;
    }
    return hash;
}

// One record as the comparison sees it. Only what a patient is counts: the texts within their
// lengths, the year and the district, never the bytes behind a text.
struct patient_key {
    std::uint64_t name = 0;
    std::uint64_t whole = 0;
    std::int64_t place = 0;

    // The place comes last so that duplicates of one patient have a fixed order: std::sort is not
    // stable and could otherwise leave them in any.
    friend bool operator<(const patient_key& left, const patient_key& right) noexcept {
        return std::tie(left.name, left.whole, left.place) <
               std::tie(right.name, right.whole, right.place);
    }
};

// `name` groups the records that may be the same person, `whole` tells whether anything differs.
// Both sides must be hashed by this same function to be comparable.
patient_key key_of(const patient_record& record, std::int64_t place) noexcept {
    const std::string_view name = records::full_name(record);
    const std::string_view diagnosis = records::diagnosis(record);
    // The lengths go in first to mark where the name ends: a name of 2 bytes with a diagnosis of 1
    // then differs from 1 and 2, even if the joined bytes are the same.
    const char lengths[2] = {static_cast<char>(name.size()), static_cast<char>(diagnosis.size())};
    std::uint64_t whole = hashed(std::string_view(lengths, 2));
    whole = hashed(name, whole);
    whole = hashed(diagnosis, whole);
    const std::int16_t year = records::birth_year(record);
    // The year is split by hand, low byte first, so the hash does not depend on the machine's byte
    // order: 1961 is 0x07A9 and gives A9, then 07.
    const char numbers[3] = {static_cast<char>(year & 0xFF), static_cast<char>((year >> 8) & 0xFF),
                             static_cast<char>(records::district(record))};
    whole = hashed(std::string_view(numbers, 3), whole);
    return {hashed(name), whole, place};
}

std::size_t keys_count(const record_batches& runs) {
    std::size_t count = 0;
    for (const std::vector<patient_record>& run : runs) {
        count += run.size();
    }
    return count;
}

std::vector<patient_key> keys_of(const record_batches& runs) {
    std::vector<patient_key> keys;
    std::int64_t place = 0;
    for (const std::vector<patient_record>& run : runs) {
        for (const patient_record& record : run) {
            // The place runs on across the batches instead of restarting in each; record_at undoes
            // this numbering.
            keys.push_back(key_of(record, place++));
        }
    }
    return keys;
}

std::vector<patient_key> keys_of(record_reading& reading, std::int64_t count) {
    std::vector<patient_key> keys;
    keys.reserve(static_cast<std::size_t>(count));
    std::vector<patient_record> block(records_per_read);
    for (std::int64_t first = 0; first < count;) {
        // The last block may be partial: of 5000 records the first read asks for 4096 and the
        // second for 904.
        const auto wanted = static_cast<std::size_t>(
            std::min<std::int64_t>(count - first, static_cast<std::int64_t>(block.size())));
        const std::size_t got =
            reading.read(block.data(), wanted * records::record_size,
                         first * static_cast<std::int64_t>(records::record_size)) /
            records::record_size;
        for (std::size_t i = 0; i < got; ++i) {
            keys.push_back(key_of(block[i], first + static_cast<std::int64_t>(i)));
        }
        // A short read ends the loop with the keys gathered so far; without this, a read that
        // returned nothing would repeat for ever.
        if (got < wanted) {
            break;
        }
        first += static_cast<std::int64_t>(got);
    }
    return keys;
}

struct pairing {
    change_counts counts;
    std::vector<std::int64_t> added;                             // places in the new file
    std::vector<std::int64_t> gone;                              // places in the old one
    std::vector<std::pair<std::int64_t, std::int64_t>> changed;  // new place, old place
};

// Keeps the first few in file order: the names come in the order of their hashes.
template <typename Shown>
void keep_shown(std::vector<Shown>& into, Shown shown) {
    // One entry too many is inserted in order and the last is dropped, so the list never holds
    // more than six. With 2, 5, 7, 9, 12 kept, a 4 pushes out the 12. Pairs are ordered by their
    // new place first.
    into.insert(std::upper_bound(into.begin(), into.end(), shown), shown);
    if (into.size() > shown_of_each) {
        into.pop_back();
    }
}

// The patients of one name on either side, after those alike in both were paired off.
void pair_rest(std::vector<std::int64_t>& old_places, std::vector<std::int64_t>& new_places,
               pairing& result) {
    // The places arrive in the order of the `whole` hashes, so they are sorted back into file
    // order before being matched one to one. Old places 3 and 8 against new place 5 give one
    // changed pair, 5 with 3, and one gone, 8.
    std::sort(old_places.begin(), old_places.end());
    std::sort(new_places.begin(), new_places.end());
    const std::size_t both = std::min(old_places.size(), new_places.size());
    result.counts.changed += both;
    for (std::size_t i = 0; i < both; ++i) {
        keep_shown(result.changed, std::pair(new_places[i], old_places[i]));
    }
    result.counts.gone += old_places.size() - both;
    for (std::size_t i = both; i < old_places.size(); ++i) {
        keep_shown(result.gone, old_places[i]);
    }
    result.counts.added += new_places.size() - both;
    for (std::size_t i = both; i < new_places.size(); ++i) {
        keep_shown(result.added, new_places[i]);
    }
    // The caller reuses both vectors for the next name, so they must be left empty.
    old_places.clear();
    new_places.clear();
}

// Both sides sorted by name, then by the whole patient: one merge of the two.
pairing paired(const std::vector<patient_key>& old_keys, const std::vector<patient_key>& new_keys) {
    pairing result;
    std::vector<std::int64_t> old_rest;
    std::vector<std::int64_t> new_rest;
    std::size_t o = 0;
    std::size_t n = 0;
    while (o < old_keys.size() || n < new_keys.size()) {
        // Takes the smallest name hash still waiting, checking first for a side that has run out
        // so as not to read past its end. As the name belongs to the front key of one side, every
        // round consumes at least one key.
        const std::uint64_t name = n == new_keys.size() ? old_keys[o].name
                                   : o == old_keys.size()
                                       ? new_keys[n].name
                                       : std::min(old_keys[o].name, new_keys[n].name);
        while (o < old_keys.size() && old_keys[o].name == name && n < new_keys.size() &&
               new_keys[n].name == name) {
            // Equal keys cancel one for one, so two identical old records against one new leave
            // one old record over. When they differ, the smaller cannot occur further on in the
            // other sorted list, so it goes to the rest.
            if (old_keys[o].whole == new_keys[n].whole) {
                ++result.counts.unchanged;
                ++o;
                ++n;
            } else if (old_keys[o].whole < new_keys[n].whole) {
                old_rest.push_back(old_keys[o++].place);
            } else {
                new_rest.push_back(new_keys[n++].place);
            }
        }
        while (o < old_keys.size() && old_keys[o].name == name) {
            old_rest.push_back(old_keys[o++].place);
        }
        while (n < new_keys.size() && new_keys[n].name == name) {
            new_rest.push_back(new_keys[n++].place);
        }
        pair_rest(old_rest, new_rest, result);
    }
    return result;
}

std::string utf8_text(std::string_view cp866) {
    // A CP866 character takes at most three bytes in UTF-8: two for a Russian letter, three for a
    // box-drawing sign. The string is then cut to the length actually written.
    std::string out(cp866.size() * 3 + 1, '\0');
    out.resize(write_as_utf8(cp866, out.data()));
    return out;
}

// "Иванов Иван, 1961, участок 4, ангина" (no diagnosis: none said)
std::string described(const patient_record& record) {
    std::string text = utf8_text(records::full_name(record)) + ", " +
                       std::to_string(records::birth_year(record)) + ", участок " +
                       std::to_string(records::district(record));
    if (!records::diagnosis(record).empty()) {
        text += ", " + utf8_text(records::diagnosis(record));
    }
    return text;
}

// "Иванов Иван: год рождения 1961 -> 1962; диагноз «грипп» -> «ангина»"
std::string differences(const patient_record& was, const patient_record& now) {
    std::string text = utf8_text(records::full_name(now)) + ":";
    const auto add = [&](const std::string& what) {
        // The colon is still last only before the first difference, since each added part ends in
        // a digit or a closing quote mark; later parts are joined with a semicolon.
        text += (text.back() == ':' ? " " : "; ") + what;
    };
    if (records::birth_year(was) != records::birth_year(now)) {
        add("год рождения " + std::to_string(records::birth_year(was)) + " -> " +
            std::to_string(records::birth_year(now)));
    }
    if (records::district(was) != records::district(now)) {
        add("участок " + std::to_string(records::district(was)) + " -> " +
            std::to_string(records::district(now)));
    }
    if (records::diagnosis(was) != records::diagnosis(now)) {
        add("диагноз «" + utf8_text(records::diagnosis(was)) + "» -> «" +
            utf8_text(records::diagnosis(now)) + "»");
    }
    return text;
}

patient_record record_at(const record_batches& runs, std::int64_t place) {
    for (const std::vector<patient_record>& run : runs) {
        // Walks the batches, taking off the size of each one passed: with batches of 3 and 2
        // records, place 4 becomes index 1 of the second.
        if (place < static_cast<std::int64_t>(run.size())) {
            return run[static_cast<std::size_t>(place)];
        }
        place -= static_cast<std::int64_t>(run.size());
    }
    return {};
}

patient_record record_at(record_reading& reading, std::int64_t place) {
    patient_record record{};
    reading.read(&record, records::record_size,
                 place * static_cast<std::int64_t>(records::record_size));
    return record;
}

void write_more(std::uint64_t count, std::size_t shown, std::ostream& errors) {
    if (count > shown) {
        // With 12 counted and 5 shown this says 7 more.
        errors << "… и ещё " << count - shown << std::endl;
    }
}

}  // namespace

change_counts report_changes(const record_batches& now, const std::string& before_path,
                             std::int64_t before_count, std::ostream& errors) {
    if (before_count == 0) {
        return {static_cast<std::uint64_t>(keys_count(now)), 0, 0, 0};  // all new: said already
    }
    // A file error or lack of memory costs only the comparison: it is reported in a line of its
    // own and goes no further. Lines written before the failure stay.
    try {
        std::vector<patient_key> new_keys = keys_of(now);
        std::sort(new_keys.begin(), new_keys.end());
        record_reading before(before_path);
        // The number of old keys comes from the size of the file itself, rounded down to whole
        // records; `before_count` serves only the test for zero above. The reading stays open,
        // because the examples are fetched from it below.
        std::vector<patient_key> old_keys =
            keys_of(before, before.size() / static_cast<std::int64_t>(records::record_size));
        std::sort(old_keys.begin(), old_keys.end());
        const pairing result = paired(old_keys, new_keys);
        const change_counts& counts = result.counts;
        errors << "по сравнению с прежним содержимым (" << before_path << "): новых "
               << counts.added << ", исчезнувших " << counts.gone << ", изменённых "
               << counts.changed << ", без изменений " << counts.unchanged << std::endl;
        for (const std::int64_t place : result.added) {
            errors << "новый: " << described(record_at(now, place)) << std::endl;
        }
        write_more(counts.added, result.added.size(), errors);
        for (const std::int64_t place : result.gone) {
            errors << "исчез: " << described(record_at(before, place)) << std::endl;
        }
        write_more(counts.gone, result.gone.size(), errors);
        // The pairs hold the new place first, while `differences` takes the old record first.
        for (const auto& [is, was] : result.changed) {
            errors << "изменён: " << differences(record_at(before, was), record_at(now, is))
                   << std::endl;
        }
        write_more(counts.changed, result.changed.size(), errors);
        return counts;
    } catch (const file_error& failure) {
        errors << "что изменилось, не узнать: " << failure.what() << std::endl;
    } catch (const std::bad_alloc&) {
        errors << "что изменилось, не узнать: недостаточно памяти" << std::endl;
    }
    // Reached only after one of the two handlers above.
    return {};
}

}  // namespace exchange
