#!/usr/bin/env bash
# Export and import of 1,000,000 records by registratura-csv, as CSV, as an xlsx workbook and as
# an OpenDocument spreadsheet (ods), timed side by side with `iconv -f CP866 -t UTF-8` over the
# record file itself (155 MB). Prints the medians of several runs, each command's ratio to
# iconv's beside its goal, and the peak resident memory of the workbook exports (which must not
# grow with the file) and imports. The workbooks' rows are compressed on up to 8 processors, so
# the exports' ratios depend on how many there are; a workbook is read by one parser.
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
"$tool" import -o bol sample.csv 2>/dev/null
"$tool" export bol > exported.csv
"$tool" export -o exported.xlsx bol
"$tool" export -o exported.ods bol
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
: > xlsx_export.times; : > xlsx_import.times; : > ods_export.times; : > ods_import.times
for _ in $(seq "$runs"); do  # interleaved, so a busy moment touches them all alike
    seconds sh -c 'iconv -f CP866 -t UTF-8 bol > /dev/null' >> iconv.times
    seconds sh -c '"$0" export bol > /dev/null' "$tool" >> export.times
    seconds sh -c '"$0" import -o imported exported.csv 2>/dev/null' "$tool" >> import.times
    seconds "$tool" export -o written.xlsx bol >> xlsx_export.times
    seconds sh -c '"$0" import -o imported_xlsx exported.xlsx 2>/dev/null' "$tool" >> xlsx_import.times
    seconds "$tool" export -o written.ods bol >> ods_export.times
    seconds sh -c '"$0" import -o imported_ods exported.ods 2>/dev/null' "$tool" >> ods_import.times
done
cmp -s bol imported || { echo "the CSV round trip changed the records" >&2; exit 1; }
cmp -s bol imported_xlsx || { echo "the xlsx round trip changed the records" >&2; exit 1; }
cmp -s bol imported_ods || { echo "the ods round trip changed the records" >&2; exit 1; }
# Peak resident memory of the workbook export, for this file and for one a tenth its size.
peak_kb() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
head -c $((size / 10 / 155 * 155)) bol > tenth
xlsx_peak=$(peak_kb "$tool" export -o peak.xlsx bol)
xlsx_tenth_peak=$(peak_kb "$tool" export -o peak.xlsx tenth)
ods_peak=$(peak_kb "$tool" export -o peak.ods bol)
xlsx_import_peak=$(peak_kb "$tool" import -o peak_bol exported.xlsx)
ods_import_peak=$(peak_kb "$tool" import -o peak_bol exported.ods)

iconv_median=$(median < iconv.times)
ratio() { awk -v a="$1" -v b="$iconv_median" 'BEGIN { print a / b }'; }
line() {  # name, its times file, and its goal as a ratio to iconv, if it has one
    local m
    m=$(median < "$2")
    printf '%-24s %.3f s  (%.2f x iconv%s)\n' "$1:" "$m" "$(ratio "$m")" "${3:+, goal <= $3}"
}
printf 'records: %d (%d bytes), CSV: %d bytes, xlsx: %d bytes, ods: %d bytes, runs: %d, processors: %d\n' \
    "$records" "$size" "$(stat -c %s exported.csv)" "$(stat -c %s exported.xlsx)" \
    "$(stat -c %s exported.ods)" "$runs" "$(nproc)"
printf '%-24s %.3f s\n' "iconv -f CP866 -t UTF-8:" "$iconv_median"
line "CSV export" export.times
line "CSV import" import.times
line "xlsx export" xlsx_export.times 3
line "xlsx import" xlsx_import.times 12
line "ods export" ods_export.times 3
# An ods holds the same rows in some 2.2 times the xlsx sheet's bytes, read at the same speed.
line "ods import" ods_import.times 16
printf '%-24s %d KB (a tenth of the file: %d KB)\n' "xlsx export peak memory:" "$xlsx_peak" \
    "$xlsx_tenth_peak"
printf '%-24s %d KB\n' "ods export peak memory:" "$ods_peak"
printf '%-24s %d KB (the records themselves: %d KB)\n' "xlsx import peak memory:" \
    "$xlsx_import_peak" "$((size / 1024))"
printf '%-24s %d KB\n' "ods import peak memory:" "$ods_import_peak"
