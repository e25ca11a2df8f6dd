#pragma once

#include <chrono>
#include <memory>

#include "application/features/vault/controller/vault_tree_context.h"

namespace ostrel {

// Loading the vault tree: reading the view into the cache and publishing it, opening
// behind the first rows after an unlock what they left unopened, and the repairs of a
// plain tree after its first load.
class VaultTreeLoading : public VaultTreeUnit {
public:
    // How long after the fill-in the repairs start: they read and may write the vault on
    // the loop's connection (a read took up to 17 ms while the pool finished the load),
    // and right after the fill-in that turn fell among the whole tree's publishing and the
    // end of the route's fade.
    static constexpr std::chrono::milliseconds kRepairDelay{300};

    explicit VaultTreeLoading(VaultTreeContext& context) : VaultTreeUnit(context) {}

    QCoro::Task<void> load(Guard guard);
    // Right after an unlock, starts on the workers the read the master's first view waits
    // for, ahead of the load; the load then takes that read in. Reports nothing: a read
    // that fails here is made again, and reported, by the load.
    QCoro::Task<void> startReading(Guard guard);
    // Loads the view into the cache and publishes it; a failure becomes the state's error.
    QCoro::Task<void> buildTree();

private:
    // Opens on the worker pool what the first view left unopened, puts it into the cache
    // over several turns of the loop and publishes once; completes done with whether it
    // got that far.
    QCoro::Task<void> fillIn(Guard guard, std::shared_ptr<const crypto::VaultSession> session,
                             std::shared_ptr<VaultRepository> repository, Completer<bool> done);
    void startRepairs(std::shared_ptr<const crypto::VaultSession> session);
    QCoro::Task<void> repair(Guard guard, std::shared_ptr<const crypto::VaultSession> session);
};

}  // namespace ostrel
