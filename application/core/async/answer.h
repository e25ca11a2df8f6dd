#pragma once

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#include "common/completer.h"
#endif
#include <QCoreApplication>
#include <QMetaObject>

#include <any>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace ostrel {

// What a page or a sheet gives back to whoever opened it: any value, or nothing (an empty
// `std::any`) when it was left without one.
using Answer = Completer<std::any>;

// Gives `value` on a later turn of the event loop, so the opener never resumes inside the
// click, the pop or the deletion that ended the page or sheet.
inline void answerLater(std::shared_ptr<Answer> answer, std::any value = {}) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [answer = std::move(answer), value = std::move(value)] { answer->complete(value); },
        Qt::QueuedConnection);
}

// Awaits an answer as the type its opener expects: nothing when none was given; a value
// of another type is a programming error.
template <class R>
QCoro::Task<std::optional<R>> awaitAnswer(std::shared_ptr<Answer> answer) {
    std::any value = co_await *answer;
    if (!value.has_value()) co_return std::nullopt;
    if (const R* typed = std::any_cast<R>(&value)) co_return *typed;
    throw std::logic_error("answered with another type than the opener awaits");
}

}  // namespace ostrel
