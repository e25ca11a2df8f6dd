#pragma once

#include <vector>

#include "application/data/repositories/session_read_model.h"

namespace ostrel {

// A node the views leave out: an account registry, or an archived node.
bool hiddenFromViews(const crypto::NodePayload& payload);
// The readable top-level nodes of the entries that the views show, in the entries' order.
std::vector<const OpenedGrant*> readableRoots(const std::vector<OpenedGrantPtr>& entries);

// The nodes one session reads that its top-level nodes reach through the stored children
// lists: depth first, pre-order, each once (a children list that leads back to a node
// already met is not followed). Only readable nodes are entered. Points into the model's
// entries.
std::vector<const OpenedGrant*> storedTreeWalk(const SessionReadModel& model,
                                               const std::vector<const OpenedGrant*>& roots);
// The same over entries held apart from the model (in node id order, as grants() gives
// them), so that a worker can walk them while the model moves on. Pure.
std::vector<const OpenedGrant*> storedTreeWalk(const std::vector<OpenedGrantPtr>& entries,
                                               const std::vector<const OpenedGrant*>& roots);

}  // namespace ostrel
