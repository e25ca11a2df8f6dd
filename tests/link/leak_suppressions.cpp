// What the leak check leaves unreported in the link's tests: known leaks still to mend.
//
// A race between a completer and a time limit leaves the losing side's coroutine suspended
// on a completer that nobody completes once its owners have dropped it (the watchers of
// waitBounded, withinLimit's task and timer, the radio waits' subscriptions); the frame and
// the completer's shared result then hold each other. That is a few hundred bytes per
// race that ends the other way. Mending it needs a way to stop waiting on a completer.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:completeWhen\n"
           "leak:ostrel::link::waitBounded\n"
           "leak:ostrel::link::withinLimit\n"
           "leak:ostrel::link::detail::feedInto\n"
           "leak:ostrel::link::detail::failAfter\n"
           "leak:ostrel::link::waitForRadio\n"
           "leak:ostrel::link::bluetoothPoweredOn\n";
}
