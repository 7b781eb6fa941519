/*
 * Makes up patient records from a seeded random generator and puts them where the benchmarks need
 * them. The records flow in one direction: patient_generator draws them one by one,
 * for_each_sample_run hands them on in runs, and sample_patients keeps them in memory while
 * write_sample_files sends them straight to disk. The record file itself is written and cut under
 * a bare name, so a scratch_directory has to exist first: its constructor moves the whole process
 * into a new directory. A system call that fails while files are being prepared ends the process
 * through fail, so callers get no error to handle.
 */
#include "sample_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <random>
#include <string_view>

#include "records/record_file.hpp"
#include "text/cp866.hpp"

namespace bench {
namespace {

using namespace text::literals;

// Surnames in their masculine form, roughly from the most common down: the generator picks the
// first ones far more often, as a city's register has many more Ивановы than Ширяевы.
constexpr std::string_view surnames[]{
    "Иванов"_cp866,       "Смирнов"_cp866,    "Кузнецов"_cp866,   "Попов"_cp866,
    "Васильев"_cp866,     "Петров"_cp866,     "Соколов"_cp866,    "Михайлов"_cp866,
    "Новиков"_cp866,      "Фёдоров"_cp866,    "Морозов"_cp866,    "Волков"_cp866,
    "Алексеев"_cp866,     "Лебедев"_cp866,    "Семёнов"_cp866,    "Егоров"_cp866,
    "Павлов"_cp866,       "Козлов"_cp866,     "Степанов"_cp866,   "Николаев"_cp866,
    "Орлов"_cp866,        "Андреев"_cp866,    "Макаров"_cp866,    "Никитин"_cp866,
    "Захаров"_cp866,      "Зайцев"_cp866,     "Соловьёв"_cp866,   "Борисов"_cp866,
    "Яковлев"_cp866,      "Григорьев"_cp866,  "Романов"_cp866,    "Воробьёв"_cp866,
    "Сергеев"_cp866,      "Кузьмин"_cp866,    "Фролов"_cp866,     "Александров"_cp866,
    "Дмитриев"_cp866,     "Королёв"_cp866,    "Гусев"_cp866,      "Киселёв"_cp866,
    "Ильин"_cp866,        "Максимов"_cp866,   "Поляков"_cp866,    "Сорокин"_cp866,
    "Виноградов"_cp866,   "Ковалёв"_cp866,    "Белов"_cp866,      "Медведев"_cp866,
    "Антонов"_cp866,      "Тарасов"_cp866,    "Жуков"_cp866,      "Баранов"_cp866,
    "Филиппов"_cp866,     "Комаров"_cp866,    "Давыдов"_cp866,    "Беляев"_cp866,
    "Герасимов"_cp866,    "Богданов"_cp866,   "Осипов"_cp866,     "Сидоров"_cp866,
    "Матвеев"_cp866,      "Титов"_cp866,      "Марков"_cp866,     "Миронов"_cp866,
    "Крылов"_cp866,       "Куликов"_cp866,    "Карпов"_cp866,     "Власов"_cp866,
    "Мельников"_cp866,    "Денисов"_cp866,    "Гаврилов"_cp866,   "Тихонов"_cp866,
    "Казаков"_cp866,      "Афанасьев"_cp866,  "Данилов"_cp866,    "Савельев"_cp866,
    "Тимофеев"_cp866,     "Фомин"_cp866,      "Чернов"_cp866,     "Абрамов"_cp866,
    "Мартынов"_cp866,     "Ефимов"_cp866,     "Федотов"_cp866,    "Щербаков"_cp866,
    "Назаров"_cp866,      "Калинин"_cp866,    "Исаев"_cp866,      "Чернышёв"_cp866,
    "Быков"_cp866,        "Маслов"_cp866,     "Родионов"_cp866,   "Коновалов"_cp866,
    "Лазарев"_cp866,      "Воронин"_cp866,    "Климов"_cp866,     "Филатов"_cp866,
    "Пономарёв"_cp866,    "Голубев"_cp866,    "Кудрявцев"_cp866,  "Прохоров"_cp866,
    "Наумов"_cp866,       "Потапов"_cp866,    "Журавлёв"_cp866,   "Овчинников"_cp866,
    "Трофимов"_cp866,     "Леонов"_cp866,     "Соболев"_cp866,    "Ермаков"_cp866,
    "Колесников"_cp866,   "Гончаров"_cp866,   "Емельянов"_cp866,  "Никифоров"_cp866,
    "Грачёв"_cp866,       "Котов"_cp866,      "Гришин"_cp866,     "Ефремов"_cp866,
    "Архипов"_cp866,      "Громов"_cp866,     "Кириллов"_cp866,   "Малышев"_cp866,
    "Панов"_cp866,        "Моисеев"_cp866,    "Румянцев"_cp866,   "Акимов"_cp866,
    "Кондратьев"_cp866,   "Бирюков"_cp866,    "Горбунов"_cp866,   "Анисимов"_cp866,
    "Ерёмин"_cp866,       "Тихомиров"_cp866,  "Галкин"_cp866,     "Лукьянов"_cp866,
    "Михеев"_cp866,       "Скворцов"_cp866,   "Юдин"_cp866,       "Белоусов"_cp866,
    "Нестеров"_cp866,     "Симонов"_cp866,    "Прокофьев"_cp866,  "Харитонов"_cp866,
    "Князев"_cp866,       "Цветков"_cp866,    "Левин"_cp866,      "Митрофанов"_cp866,
    "Воронов"_cp866,      "Аксёнов"_cp866,    "Софронов"_cp866,   "Мальцев"_cp866,
    "Логинов"_cp866,      "Горшков"_cp866,    "Савин"_cp866,      "Краснов"_cp866,
    "Майоров"_cp866,      "Демидов"_cp866,    "Елисеев"_cp866,    "Рыбаков"_cp866,
    "Сафонов"_cp866,      "Плотников"_cp866,  "Дёмин"_cp866,      "Хохлов"_cp866,
    "Фадеев"_cp866,       "Молчанов"_cp866,   "Игнатов"_cp866,    "Литвинов"_cp866,
    "Ершов"_cp866,        "Ушаков"_cp866,     "Дементьев"_cp866,  "Рябов"_cp866,
    "Мухин"_cp866,        "Калашников"_cp866, "Леонтьев"_cp866,   "Лобанов"_cp866,
    "Кузин"_cp866,        "Корнилов"_cp866,   "Евдокимов"_cp866,  "Бородин"_cp866,
    "Платонов"_cp866,     "Некрасов"_cp866,   "Балашов"_cp866,    "Бобров"_cp866,
    "Жданов"_cp866,       "Блинов"_cp866,     "Игнатьев"_cp866,   "Коротков"_cp866,
    "Муравьёв"_cp866,     "Крюков"_cp866,     "Беляков"_cp866,    "Богомолов"_cp866,
    "Дроздов"_cp866,      "Лавров"_cp866,     "Зуев"_cp866,       "Петухов"_cp866,
    "Ларин"_cp866,        "Никулин"_cp866,    "Серов"_cp866,      "Терентьев"_cp866,
    "Зотов"_cp866,        "Устинов"_cp866,    "Фокин"_cp866,      "Самойлов"_cp866,
    "Константинов"_cp866, "Сахаров"_cp866,    "Шишкин"_cp866,     "Самсонов"_cp866,
    "Черкасов"_cp866,     "Чистяков"_cp866,   "Носов"_cp866,      "Спиридонов"_cp866,
    "Карасёв"_cp866,      "Авдеев"_cp866,     "Воронцов"_cp866,   "Зверев"_cp866,
    "Владимиров"_cp866,   "Селезнёв"_cp866,   "Нечаев"_cp866,     "Кудряшов"_cp866,
    "Седов"_cp866,        "Фирсов"_cp866,     "Андрианов"_cp866,  "Панин"_cp866,
    "Головин"_cp866,      "Терехов"_cp866,    "Ульянов"_cp866,    "Шестаков"_cp866,
    "Агеев"_cp866,        "Никонов"_cp866,    "Селиванов"_cp866,  "Баженов"_cp866,
    "Гордеев"_cp866,      "Кожевников"_cp866, "Пахомов"_cp866,    "Зимин"_cp866,
    "Костин"_cp866,       "Широков"_cp866,    "Филимонов"_cp866,  "Ларионов"_cp866,
    "Овсянников"_cp866,   "Сазонов"_cp866,    "Суворов"_cp866,    "Нефёдов"_cp866,
    "Корнеев"_cp866,      "Любимов"_cp866,    "Львов"_cp866,      "Горелов"_cp866,
    "Покровский"_cp866,   "Вишневский"_cp866, "Островский"_cp866, "Успенский"_cp866,
    "Троицкий"_cp866,     "Шевченко"_cp866,   "Бондаренко"_cp866, "Ткаченко"_cp866,
    "Кравченко"_cp866,    "Коваленко"_cp866,  "Ким"_cp866,        "Цой"_cp866,
    "Черных"_cp866,       "Седых"_cp866,      "Толстой"_cp866,    "Шахназаров"_cp866,
};

// A given name of a man, with the patronymics it gives his son and his daughter.
struct father_name {
    std::string_view name;
    std::string_view sons;
    std::string_view daughters;
};

// The same list serves for a man's own name and for the father's name behind a patronymic.
// Position is rank: by_rank gives the first entry the greatest weight, so moving or adding an
// entry changes the generated records.
constexpr father_name male_names[]{
    {"Александр"_cp866, "Александрович"_cp866, "Александровна"_cp866},
    {"Сергей"_cp866, "Сергеевич"_cp866, "Сергеевна"_cp866},
    {"Владимир"_cp866, "Владимирович"_cp866, "Владимировна"_cp866},
    {"Андрей"_cp866, "Андреевич"_cp866, "Андреевна"_cp866},
    {"Алексей"_cp866, "Алексеевич"_cp866, "Алексеевна"_cp866},
    {"Дмитрий"_cp866, "Дмитриевич"_cp866, "Дмитриевна"_cp866},
    {"Николай"_cp866, "Николаевич"_cp866, "Николаевна"_cp866},
    {"Иван"_cp866, "Иванович"_cp866, "Ивановна"_cp866},
    {"Михаил"_cp866, "Михайлович"_cp866, "Михайловна"_cp866},
    {"Евгений"_cp866, "Евгеньевич"_cp866, "Евгеньевна"_cp866},
    {"Виктор"_cp866, "Викторович"_cp866, "Викторовна"_cp866},
    {"Юрий"_cp866, "Юрьевич"_cp866, "Юрьевна"_cp866},
    {"Анатолий"_cp866, "Анатольевич"_cp866, "Анатольевна"_cp866},
    {"Олег"_cp866, "Олегович"_cp866, "Олеговна"_cp866},
    {"Павел"_cp866, "Павлович"_cp866, "Павловна"_cp866},
    {"Игорь"_cp866, "Игоревич"_cp866, "Игоревна"_cp866},
    {"Валерий"_cp866, "Валерьевич"_cp866, "Валерьевна"_cp866},
    {"Василий"_cp866, "Васильевич"_cp866, "Васильевна"_cp866},
    {"Борис"_cp866, "Борисович"_cp866, "Борисовна"_cp866},
    {"Геннадий"_cp866, "Геннадьевич"_cp866, "Геннадьевна"_cp866},
    {"Вячеслав"_cp866, "Вячеславович"_cp866, "Вячеславовна"_cp866},
    {"Пётр"_cp866, "Петрович"_cp866, "Петровна"_cp866},
    {"Константин"_cp866, "Константинович"_cp866, "Константиновна"_cp866},
    {"Григорий"_cp866, "Григорьевич"_cp866, "Григорьевна"_cp866},
    {"Леонид"_cp866, "Леонидович"_cp866, "Леонидовна"_cp866},
    {"Роман"_cp866, "Романович"_cp866, "Романовна"_cp866},
    {"Максим"_cp866, "Максимович"_cp866, "Максимовна"_cp866},
    {"Артём"_cp866, "Артёмович"_cp866, "Артёмовна"_cp866},
    {"Денис"_cp866, "Денисович"_cp866, "Денисовна"_cp866},
    {"Станислав"_cp866, "Станиславович"_cp866, "Станиславовна"_cp866},
    {"Георгий"_cp866, "Георгиевич"_cp866, "Георгиевна"_cp866},
    {"Фёдор"_cp866, "Фёдорович"_cp866, "Фёдоровна"_cp866},
    {"Илья"_cp866, "Ильич"_cp866, "Ильинична"_cp866},
    {"Никита"_cp866, "Никитич"_cp866, "Никитична"_cp866},
    {"Кирилл"_cp866, "Кириллович"_cp866, "Кирилловна"_cp866},
    {"Антон"_cp866, "Антонович"_cp866, "Антоновна"_cp866},
    {"Семён"_cp866, "Семёнович"_cp866, "Семёновна"_cp866},
    {"Лев"_cp866, "Львович"_cp866, "Львовна"_cp866},
    {"Яков"_cp866, "Яковлевич"_cp866, "Яковлевна"_cp866},
    {"Эдуард"_cp866, "Эдуардович"_cp866, "Эдуардовна"_cp866},
};

constexpr std::string_view female_names[]{
    "Елена"_cp866,    "Ольга"_cp866,      "Наталья"_cp866,   "Татьяна"_cp866,   "Ирина"_cp866,
    "Светлана"_cp866, "Анна"_cp866,       "Мария"_cp866,     "Екатерина"_cp866, "Галина"_cp866,
    "Людмила"_cp866,  "Надежда"_cp866,    "Валентина"_cp866, "Нина"_cp866,      "Любовь"_cp866,
    "Марина"_cp866,   "Юлия"_cp866,       "Анастасия"_cp866, "Жанна"_cp866,     "Лариса"_cp866,
    "Тамара"_cp866,   "Вера"_cp866,       "Зинаида"_cp866,   "Антонина"_cp866,  "Раиса"_cp866,
    "Лидия"_cp866,    "Евгения"_cp866,    "Дарья"_cp866,     "Ксения"_cp866,    "Алина"_cp866,
    "Виктория"_cp866, "Полина"_cp866,     "Софья"_cp866,     "Алёна"_cp866,     "Кристина"_cp866,
    "Оксана"_cp866,   "Александра"_cp866, "Валерия"_cp866,   "Елизавета"_cp866, "Маргарита"_cp866,
};

// Ordered by rank like the names: with 40 entries the first has weight 1/4 and the last 1/43, so
// the first is drawn almost eleven times as often.
constexpr std::string_view diagnoses[]{
    "ОРВИ"_cp866,
    "грипп"_cp866,
    "ангина"_cp866,
    "острый бронхит"_cp866,
    "пневмония"_cp866,
    "гипертоническая болезнь II ст."_cp866,
    "ишемическая болезнь сердца"_cp866,
    "стенокардия напряжения"_cp866,
    "сахарный диабет 2 типа"_cp866,
    "остеохондроз поясничного отдела"_cp866,
    "хронический гастрит"_cp866,
    "язвенная болезнь желудка"_cp866,
    "бронхиальная астма"_cp866,
    "хронический холецистит"_cp866,
    "пиелонефрит"_cp866,
    "цистит"_cp866,
    "острый ринит"_cp866,
    "гайморит"_cp866,
    "отит"_cp866,
    "конъюнктивит"_cp866,
    "атопический дерматит"_cp866,
    "артроз коленного сустава"_cp866,
    "мигрень"_cp866,
    "железодефицитная анемия"_cp866,
    "хронический тонзиллит"_cp866,
    "фарингит"_cp866,
    "ларингит"_cp866,
    "радикулит"_cp866,
    "хронический панкреатит"_cp866,
    "ветряная оспа"_cp866,
    "аллергический ринит"_cp866,
    "варикозная болезнь вен"_cp866,
    "мерцательная аритмия"_cp866,
    "остеопороз"_cp866,
    "подагра"_cp866,
    "гипотиреоз"_cp866,
    "ушиб мягких тканей"_cp866,
    "перелом лучевой кости"_cp866,
    "вегетососудистая дистония"_cp866,
    "диспансерный осмотр"_cp866,
};

// The feminine form of a surname: -ов, -ев, -ёв, -ин and -ын take -а, -ский and -цкий become
// -ская and -цкая, -ой becomes -ая; the others (Шевченко, Ким, Черных) do not change.
void append_feminine(std::string& to, std::string_view surname) {
    // The letter ё has a code of its own in CP866, so "ев" does not match a name in -ёв and both
    // endings have to be listed. Иванов gives Иванова, Королёв gives Королёва.
    for (const std::string_view ending :
         {"ов"_cp866, "ев"_cp866, "ёв"_cp866, "ин"_cp866, "ын"_cp866}) {
        if (surname.ends_with(ending)) {
            to.append(surname);
            to.append("а"_cp866);
            return;
        }
    }
    // Here the ending is replaced, not extended. A letter is one byte in CP866, so the byte count
    // of the ending is also its letter count: Покровский loses two of its ten letters and gets
    // "ая", giving Покровская.
    for (const std::string_view ending : {"ий"_cp866, "ой"_cp866}) {
        if (surname.ends_with(ending)) {
            to.append(surname.substr(0, surname.size() - ending.size()));
            to.append("ая"_cp866);
            return;
        }
    }
    to.append(surname);
}

// Weights falling with the rank, as the frequencies of names do.
template <std::size_t count>
std::discrete_distribution<std::size_t> by_rank() {
    std::array<double, count> weights{};
    for (std::size_t rank = 0; rank < count; ++rank) {
        // The 4 flattens the top of the curve: the weights run 1/4, 1/5, 1/6, so the first entry
        // is only 1.25 times as likely as the second, where a plain 1/(rank + 1) would make it
        // twice as likely. The weights need not add up to 1, because discrete_distribution scales
        // them itself.
        weights[rank] = 1.0 / static_cast<double>(rank + 4);
    }
    return std::discrete_distribution<std::size_t>(weights.begin(), weights.end());
}

// An endless source of made-up patients. All the draws share one engine, so each record depends on
// the draws made before it, and a patient can't be produced again without starting over from the
// seed.
class patient_generator {
  public:
    // The count is the seed: two generators made for the same count give the same sequence, which
    // keeps benchmark runs comparable. Different counts give unrelated sequences, so the file for
    // 1,000 records is not the beginning of the file for 10,000.
    explicit patient_generator(std::int32_t count)
        : random_(static_cast<std::mt19937::result_type>(count)) {}

    // Draws in a fixed order: sex, surname, father, given name, diagnosis, birth year, district.
    // Swapping two draws or adding one changes the records that follow from the same seed.
    records::patient_record next() {
        const bool woman = coin_(random_) != 0;
        const std::string_view surname = surnames[surname_(random_)];
        // Drawn for women as well, since the father supplies the patronymic. For a man it is
        // independent of his own name, so father and son may share one.
        const father_name& father = male_names[male_name_(random_)];
        // The buffer is reused from one record to the next, and everything below appends to it,
        // append_feminine included. Without the clear each name would begin with the previous
        // ones.
        name_.clear();
        if (woman) {
            append_feminine(name_, surname);
            name_.push_back(' ');
            name_.append(female_names[female_name_(random_)]);
            name_.push_back(' ');
            name_.append(father.daughters);
        } else {
            name_.append(surname);
            name_.push_back(' ');
            name_.append(male_names[male_name_(random_)].name);
            name_.push_back(' ');
            name_.append(father.sons);
        }
        records::patient_record patient;
        records::set_full_name(patient, name_);
        records::set_diagnosis(patient, diagnoses[diagnosis_(random_)]);
        // The distributions keep both narrowing casts exact: years reach 2024, well within 16
        // bits, and districts reach 40, within the 127 of a signed byte. Widening either range has
        // to respect those limits.
        records::set_birth_year(patient, static_cast<std::int16_t>(year_(random_)));
        records::set_district(patient, static_cast<std::int8_t>(district_(random_)));
        return patient;
    }

  private:
    std::mt19937 random_;
    std::uniform_int_distribution<int> coin_{0, 1};
    std::discrete_distribution<std::size_t> surname_ = by_rank<std::size(surnames)>();
    std::discrete_distribution<std::size_t> male_name_ = by_rank<std::size(male_names)>();
    std::discrete_distribution<std::size_t> female_name_ = by_rank<std::size(female_names)>();
    std::discrete_distribution<std::size_t> diagnosis_ = by_rank<std::size(diagnoses)>();
    std::uniform_int_distribution<int> year_{1920, 2024};
    std::uniform_int_distribution<int> district_{1, 40};
    std::string name_;
};

// Reports the reason from errno, so it has to be called before anything else can overwrite that
// value. It leaves through std::exit, which does not unwind the stack: destructors of local
// objects do not run.
[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "registratura bench: %s: %s\n", what, std::strerror(errno));
    std::exit(EXIT_FAILURE);
}

// Existing contents are dropped, so a shorter file leaves no tail of a longer one behind. The
// caller owns the descriptor, which is valid whenever the function returns, and hands it to
// sync_and_close.
int create_file(const char* path) {
    const int descriptor = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        fail(path);
    }
    return descriptor;
}

// One write may accept fewer bytes than asked, so the loop goes on from where the last one
// stopped: if 4,096 of 10,000 bytes are taken, the next call offers the remaining 5,904. With size
// 0 the data pointer is never used.
void write_whole(int descriptor, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(descriptor, bytes, size);
        // A signal arrived before any byte was taken; nothing has moved, so the same piece is
        // offered again.
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // Zero counts as a failure too, because a write that makes no progress would keep the loop
        // going forever.
        if (written <= 0) {
            fail("cannot write a sample file");
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
}

void sync_and_close(int descriptor) {
    // Waiting for fsync keeps the write-back of the sample data from running on into whatever is
    // measured next. The result of close is checked because some file systems report a write error
    // only there.
    if (::fsync(descriptor) != 0 || ::close(descriptor) != 0) {
        fail("cannot sync a sample file");
    }
}

}  // namespace

// The span passed to take points into a buffer that is refilled for the next run, so take must
// copy whatever it wants to keep. For 40,000 records it is called with 16,384, 16,384 and 7,232 of
// them; for 0 it is not called at all.
void for_each_sample_run(
    std::int32_t count, const std::function<void(std::span<const records::patient_record>)>& take) {
    // Bounds the memory in use, whatever the count. One generator spans all the runs, so changing
    // this length regroups the records but does not alter them.
    constexpr std::int32_t run_length = 16'384;
    patient_generator generator(count);
    std::vector<records::patient_record> run;
    run.reserve(static_cast<std::size_t>(std::min(count, run_length)));
    // Only the inner loop advances made. Each outer pass adds at least one record, so the loop
    // ends and take never receives an empty run.
    for (std::int32_t made = 0; made < count;) {
        run.clear();
        for (; made < count && std::ssize(run) < run_length; ++made) {
            run.push_back(generator.next());
        }
        take(run);
    }
}

// Each count is generated once and kept until the process ends. The returned reference stays good
// while other counts are added, because inserting into a std::map does not move its existing
// elements.
const std::vector<records::patient_record>& sample_patients(std::int32_t count) {
    static std::map<std::int32_t, std::vector<records::patient_record>> made;
    auto& patients = made[count];
    // Looking up a new count has just inserted an empty vector, so emptiness means "not made yet".
    // A count of 0 stays empty and needs no generating.
    if (patients.empty() && count > 0) {
        patients.reserve(static_cast<std::size_t>(count));
        for_each_sample_run(count, [&](std::span<const records::patient_record> run) {
            patients.insert(patients.end(), run.begin(), run.end());
        });
    }
    return patients;
}

// Writes both files from the same runs, so line n of the names file belongs to record n of the
// records file. The two paths must name different files, as each is written through its own
// descriptor from offset 0.
void write_sample_files(std::int32_t count, const std::filesystem::path& records_path,
                        const std::filesystem::path& names_path) {
    const int records_file = create_file(records_path.c_str());
    const int names_file = create_file(names_path.c_str());
    std::string names;
    for_each_sample_run(count, [&](std::span<const records::patient_record> run) {
        // Records go out as the bytes they occupy in memory, with no header or separator.
        write_whole(records_file, run.data(), run.size_bytes());
        names.clear();
        for (const records::patient_record& patient : run) {
            names.append(records::full_name(patient));
            names.push_back('\n');
        }
        write_whole(names_file, names.data(), names.size());
    });
    sync_and_close(records_file);
    sync_and_close(names_file);
}

// Replaces the whole record file in the current directory, whatever an operation left there. An
// empty span leaves an empty file.
void write_record_file(std::span<const records::patient_record> patients) {
    const int descriptor = create_file(records::record_file_name);
    write_whole(descriptor, patients.data(), patients.size_bytes());
    sync_and_close(descriptor);
}

void cut_record_file(std::int32_t count) {
    // Keeps the first count records, which relies on each taking record_size bytes from the very
    // start of the file. Both factors are widened before multiplying, so the product is not
    // computed in 32 bits. truncate would also lengthen a shorter file with zero bytes, so the
    // file must already hold at least count records.
    if (::truncate(records::record_file_name,
                   static_cast<off_t>(count) * static_cast<off_t>(records::record_size)) != 0) {
        fail("cannot cut bol");
    }
}

scratch_directory::scratch_directory() {
    // An empty TMPDIR is treated like an unset one; otherwise the directory would be created
    // directly under the root.
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                          "/registratura-bench-XXXXXX";
    // mkdtemp overwrites the six X's in place, so it needs a writable string, and pattern holds
    // the real name only after the call.
    if (::mkdtemp(pattern.data()) == nullptr) {
        fail("cannot make a scratch directory");
    }
    path_ = pattern;
    // The working directory belongs to the whole process and is inherited across fork, so a child
    // started later finds the same record file.
    if (::chdir(path_.c_str()) != 0) {
        fail("cannot enter the scratch directory");
    }
}

// The file goes first because rmdir removes only an empty directory; anything else left inside
// makes it stay. Errors are ignored, since the record file may never have been written. In the
// runner, the forked child ends without unwinding main, so this runs only in the parent.
scratch_directory::~scratch_directory() {
    ::unlink((path_ + "/" + records::record_file_name).c_str());
    ::rmdir(path_.c_str());
}

}  // namespace bench
