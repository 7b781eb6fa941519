#!/usr/bin/env bash
# Export and import of 1,000,000 records by registratura-csv, timed side by side with
# `iconv -f CP866 -t UTF-8` over the record file itself (155 MB). Prints the medians of several
# runs and each command's ratio to iconv's.
#
#   bench/csv_speed.sh [TOOL] [RECORDS] [RUNS]   (default build/registratura-csv 1000000 5)
set -euo pipefail
project="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
tool="$(realpath "${1:-$project/build/registratura-csv}")"
records="${2:-1000000}"
runs="${3:-5}"

work="$(mktemp -d "${TMPDIR:-/tmp}/registratura-csv-speed-XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"

# Names, years, districts and diagnoses that vary from row to row, with Cyrillic, Ё/ё,
# commas and quotes, so the CSV has quoted fields with doubled quotes.
awk -v n="$records" 'BEGIN {
    srand(1)
    split("Иванов Петрова Сидоров Ёлкина Кузнецов Смирнова Попов Соколова", surnames, " ")
    split("Иван Анна Пётр Мария Сергей Ольга Алексей Татьяна", names, " ")
    split("грипп|ангина|бронхит, острый|ОРВИ|гастрит \"хронический\"|пневмония", ills, "|")
    print "№,Ф.И.О.,год рождения,участок,диагноз"
    for (i = 1; i <= n; i++) {
        s = surnames[int(rand() * 8) + 1]; g = names[int(rand() * 8) + 1]
        d = ills[int(rand() * 6) + 1]; gsub(/"/, "\"\"", d)
        printf "%d,\"%s %s Ёлкович №%d\",%d,%d,\"%s\"\n", i, s, g, i, 1900 + int(rand() * 125), int(rand() * 40), d
    }
}' > sample.csv
"$tool" import -o bol sample.csv
"$tool" export bol > exported.csv
size=$(stat -c %s bol)

seconds() {  # the elapsed seconds of one run of the command
    local start end
    start=$(date +%s.%N)
    "$@"
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

: > iconv.times; : > export.times; : > import.times
for _ in $(seq "$runs"); do  # interleaved, so a busy moment touches all three alike
    seconds sh -c 'iconv -f CP866 -t UTF-8 bol > /dev/null' >> iconv.times
    seconds sh -c '"$0" export bol > /dev/null' "$tool" >> export.times
    seconds "$tool" import -o imported exported.csv >> import.times
done
cmp -s bol imported || { echo "the round trip changed the records" >&2; exit 1; }

iconv_median=$(median < iconv.times)
export_median=$(median < export.times)
import_median=$(median < import.times)
printf 'records: %d (%d bytes), CSV: %d bytes, runs: %d\n' "$records" "$size" \
    "$(stat -c %s exported.csv)" "$runs"
printf 'iconv -f CP866 -t UTF-8: %.3f s\n' "$iconv_median"
printf 'export:                  %.3f s  (%.2f x iconv)\n' "$export_median" \
    "$(awk -v a="$export_median" -v b="$iconv_median" 'BEGIN { print a / b }')"
printf 'import:                  %.3f s  (%.2f x iconv)\n' "$import_median" \
    "$(awk -v a="$import_median" -v b="$iconv_median" 'BEGIN { print a / b }')"
