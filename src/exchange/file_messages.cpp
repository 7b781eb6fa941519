/*
 * Maps an errno value to a short Russian phrase through a single switch that keeps no state.
 * Values that come to the same thing for an operator share one phrase, and the number itself
 * appears only in the fallback.
 */
#include "exchange/file_messages.hpp"

#include <cerrno>

namespace exchange {

std::string reason_in_words(int error) {
    switch (error) {
        case ENOENT:
            return "нет такого файла или папки";
        // Case labels must differ in value, so an errno name that is an alias of one already
        // listed on some platform would not compile if added.
        case EACCES:
        case EPERM:
            return "нет прав доступа";
        case EISDIR:
            return "это папка, а не файл";
        case ENOTDIR:
            return "часть пути — не папка";
        case ENOSPC:
            return "на диске нет места";
        case EDQUOT:
            return "исчерпана дисковая квота";
        case EROFS:
            return "файловая система только для чтения";
        case EIO:
            return "ошибка ввода-вывода (неисправен диск или носитель)";
        case EFBIG:
            return "файл больше допустимого размера";
        case ENAMETOOLONG:
            return "слишком длинное имя файла";
        case ELOOP:
            return "слишком много символьных ссылок подряд";
        case EMFILE:
        case ENFILE:
            return "открыто слишком много файлов";
        case ENOMEM:
            return "недостаточно памяти";
        case EBUSY:
        case ETXTBSY:
            return "файл занят";
        case EEXIST:
            return "файл уже существует";
        case ENXIO:
        case ENODEV:
            return "устройство не готово";
        case ENOLCK:
            return "файловая система не даёт блокировать файлы";
        case ESTALE:
            return "файл на сетевом диске больше не доступен";
        // Five network failures end in one phrase, because to the operator each means that the
        // server cannot be reached.
        case ENOTCONN:
        case ETIMEDOUT:
        case EHOSTDOWN:
        case ENETDOWN:
        case ENETUNREACH:
            return "сетевое хранилище недоступно (нет связи с сервером)";
        case EPIPE:
            return "читающая сторона канала закрыта";
        case EBADF:
            return "неверный дескриптор файла";
        case EINVAL:
            return "недопустимая операция для этого файла";
        default:
            // Zero has no case either, so it comes out here as "системная ошибка номер 0". The
            // number is decimal, as errno tables print it.
            return "системная ошибка номер " + std::to_string(error);
    }
}

}  // namespace exchange
