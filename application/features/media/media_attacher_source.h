#pragma once

#include <functional>
#include <memory>

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

namespace ostrel {

class MediaAttacher;

// The program's media attacher, once it has been built (it waits for the media store to
// open); null where there is none.
using MediaAttacherSource = std::function<QCoro::Task<std::shared_ptr<MediaAttacher>>()>;

}  // namespace ostrel
