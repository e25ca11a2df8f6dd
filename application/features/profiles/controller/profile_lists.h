#pragma once

#include <QObject>
#include <QString>

#include <optional>
#include <vector>

#include "application/data/profiles/profile.h"
#ifndef Q_MOC_RUN  // moc cannot parse the crypto headers
#include "application/features/profiles/controller/profiles_repository.h"
#endif

namespace ostrel {

// A list read from the vault as a screen sees it at one moment: still loading, failed
// with a text, or its items.
template <class T>
struct LoadedList {
    bool loading = true;
    std::optional<QString> error;
    std::vector<T> items;
};

// What the item access sheet watches: the profiles the session sees and those that can
// open one item. The composition root follows the lists' handles; `changed` after each
// change of either.
class ItemAccessLists : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    virtual LoadedList<Profile> profiles() = 0;
    virtual LoadedList<Profile> access() = 0;

signals:
    void changed();
};

// What the shared items sheet watches: the items one profile can open.
class SharedItemsList : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    virtual LoadedList<SharedItem> items() = 0;

signals:
    void changed();
};

}  // namespace ostrel
