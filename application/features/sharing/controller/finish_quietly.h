#pragma once

#include <memory>

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

namespace ostrel {

// Awaits a teardown step (close, stop, dispose) of an object that it keeps alive until
// the step is done, and lets no failure out: teardown tolerates whatever state the parts
// are in.
template <class T, class Step>
QCoro::Task<> finishQuietly(std::shared_ptr<T> object, Step step) {
    if (!object) co_return;
    try {
        auto stepping = step(*object);
        co_await std::move(stepping);
    } catch (...) {
        // Teardown: the part may already be closed or broken, and nothing is left to undo.
    }
}

}  // namespace ostrel
